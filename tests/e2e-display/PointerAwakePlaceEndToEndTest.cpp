// The real host with real peers: the pointer shape of a cursor set on the
// session's display reaches a client that draws the pointer itself; the
// user's display and the system are kept awake while a client is connected;
// a second display goes beside the first and input reaches it in the
// displays' global points.

#include "tests/e2e-display/DisplaySessionFixture.hpp"

#include "Platform/Codec/Image.hpp"
#include "tests/support/PrivateBus.hpp"
#include "tests/support/XvfbServer.hpp"

#include "tests/support/CursorWindow.hpp"
#include "tests/support/ScreenSaverObserver.hpp"

#include <algorithm>
#include <cmath>

namespace {

using tessary_test::CursorWindow;
using tessary_test::DisplaySessionEndToEnd;
using tessary_test::HostProcess;

// Counts matches that don't overlap, since each search resumes after the whole match: "aa" is
// found once in "aaa". `needle` must not be empty, or the search would find the same place again
// and never end.
int count(const std::string& text, const std::string& needle) {
    int found = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++found;
    return found;
}

// Waits until `process` has written `needle` at least `times` times.
bool waitForCount(HostProcess& process, const std::string& needle, int times, double seconds) {
    // The count covers all that the process has written so far, so lines from earlier sessions
    // count too, and a caller asks for the total, not for new ones. The output is checked before
    // the clock, so text that is already there succeeds even with no time left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (count(process.output(), needle) < times) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Used for its time limit: the text is one the process is not expected to write, so this
        // is a pause of about 0.05 s between two counts.
        process.waitForOutput("\x01 never written", 0.05);
    }
    return true;
}

// The darkest luma of a picture: a white screen is near 235, the test's red
// and blue cursor far below.
int darkestLuma(const std::vector<std::uint8_t>& picture) {
    // Looks at the luma plane alone, the first 640 x 360 = 230400 bytes. The chroma planes behind
    // it are near 128 for white and would pass for something dark. The picture must hold at least
    // that many bytes, as one from lastPicture does.
    return *std::min_element(picture.begin(), picture.begin() + tessary_test::pictureWidth * tessary_test::pictureHeight);
}

// Adds to the fixture a white window with a known cursor, so that a dark spot in the client's
// video can be put down to the cursor. The window is made on the connection `x_`, so wherever `x_`
// is closed, `window_` has to go first.
class PointerEndToEnd : public DisplaySessionEndToEnd {
protected:
    // Opens the display of the `nth` session and covers it white under the
    // test's cursor.
    std::optional<platform::DisplayDescription> coverNthDisplay(int nth) {
        // Waits for the nth such line and not just for one: in a second session the first
        // session's line is still in the host's output and would end the wait too early.
        EXPECT_TRUE(waitForCount(*host_, "capture started", nth, 30)) << host_->output();
        // A second call still holds the connection to the earlier session's display. `x_` is set
        // to null so that a return below, before a new display is opened, does not leave TearDown
        // to close the old connection again.
        if (x_) {
            window_.reset();
            platform::x11::close(x_);
            x_ = nullptr;
        }
        auto shown = tessary_test::waitForDisplay(10);
        if (!shown) return std::nullopt;
        x_ = platform::x11::open(shown->xDisplay, shown->authFile);
        if (!x_) return std::nullopt;
        window_ = std::make_unique<CursorWindow>(x_, shown->pixelWidth, shown->pixelHeight, 0xFFFFFF);
        window_->setPixmapCursor();
        return shown;
    }
    // The base class closes `x_`, so the window made on it is let go before that.
    void TearDown() override {
        window_.reset();
        DisplaySessionEndToEnd::TearDown();
    }
    std::unique_ptr<CursorWindow> window_;
};

// Runs two sessions on one host. The first client asks to draw the pointer itself and must get the
// shape as a file and pictures without a cursor; the second does not ask and must find the cursor
// in its pictures.
TEST_F(PointerEndToEnd, AClientThatDrawsThePointerGetsItsShapeAndPicturesWithoutIt) {
    const std::string port = tessary_test::freeUdpPort();
    const std::string link = startHost(port);
    const auto saved = folder_ / "saved";
    std::filesystem::create_directories(saved);
    const auto video = folder_ / "drawn.bin";
    auto drawing = client(port, {"--link", link, "--seconds", "7", "--draw-pointer", "--save", saved.string(),
                                 "--video-out", video.string()});
    const auto shown = coverNthDisplay(1);
    ASSERT_TRUE(shown) << host_->output();
    ASSERT_TRUE(host_->waitForOutput("pointer: drawn by the client; left out of the picture", 10)) << host_->output();

    // The cursor's 16 pixels are 16 points at 1x, 8 at 2x; drawn at 2 pixels a point.
    const int scale = std::max(shown->backingScale, 1);
    std::ostringstream expected;
    // At 2x this gives "pointer shape 8x8 hot 1.5,2.5 in pointer-", at 1x "pointer shape 16x16 hot
    // 3,5 in pointer-"; the stream writes whole numbers without a decimal point.
    expected << "pointer shape " << 16.0 / scale << "x" << 16.0 / scale << " hot " << 3.0 / scale << "," << 5.0 / scale
             << " in pointer-";
    ASSERT_TRUE(drawing->waitForOutput(expected.str(), 10)) << expected.str() << "\n" << drawing->output();
    // The expected text ends within the file name, so what follows it up to the end of the line is
    // the rest of the name, and "pointer-" is put back in front.
    const auto at = drawing->output().find(expected.str()) + expected.str().size();
    const std::string file = "pointer-" + drawing->output().substr(at, drawing->output().find('\n', at) - at);
    const auto png = platform::image::decodeRgbaPng(tessary_test::readAll(saved / file));
    ASSERT_TRUE(png) << file;
    int badX = -1, badY = -1;
    // 2 / scale is how many picture pixels one cursor pixel covers along each side: 2 at 1x, where
    // 16 points become 32 pixels, and 1 at 2x, where 8 points become 16.
    EXPECT_TRUE(CursorWindow::showsKnownPicture(png->pixels, png->width, png->height, 2 / scale, badX, badY))
        << png->width << "x" << png->height << ", first wrong pixel " << badX << "," << badY;
    // A second opinion besides the project's own decoder. The check also fails where pngcheck is
    // not installed.
    EXPECT_EQ(std::system(("pngcheck -q '" + (saved / file).string() + "' >/dev/null").c_str()), 0);

    // The same picture under a new cursor: nothing more is sent.
    const int shapes = count(drawing->output(), "pointer shape ");
    window_->setPixmapCursor();
    // Gives a wrongly repeated shape 0.6 s to arrive; without this pause the counts would be equal
    // simply because it is too early.
    drawing->waitForOutput("\x01 never written", 0.6);
    EXPECT_EQ(count(drawing->output(), "pointer shape "), shapes) << drawing->output();

    // The video is read once the client has ended, so that its last picture is in the file.
    ASSERT_EQ(drawing->wait(30), 0) << drawing->output();
    const auto picture = tessary_test::lastPicture(video, folder_);
    ASSERT_TRUE(picture);
    // White is near 235, so 180 leaves room for coding losses while a dark cursor would still fall
    // below it.
    EXPECT_GT(darkestLuma(*picture), 180) << "the cursor is in a picture of a client that draws it";

    // Without the wish, the next session's pictures carry the cursor.
    const auto plainVideo = folder_ / "plain.bin";
    // Needs no link: the fixture gives its clients the same key folder, and the first client has
    // already paired with it.
    auto plain = client(port, {"--seconds", "4", "--video-out", plainVideo.string()});
    ASSERT_TRUE(coverNthDisplay(2)) << host_->output();
    ASSERT_EQ(plain->wait(30), 0) << plain->output();
    const auto withCursor = tessary_test::lastPicture(plainVideo, folder_);
    ASSERT_TRUE(withCursor);
    EXPECT_LT(darkestLuma(*withCursor), 120) << "no cursor in the pictures of a client that does not draw it";
    // Covers both sessions: the one line is the first session's, so the second must not have
    // written any.
    EXPECT_EQ(count(host_->output(), "pointer: "), 1) << host_->output();
}

// A login manager of the test's own on a private system bus, and an X server
// standing for the user's own display.
class AwakeEndToEnd : public DisplaySessionEndToEnd {
protected:
    // Without a private bus the test is skipped, while a missing X server or login manager fails
    // it. Either way the test's body does not run.
    void SetUp() override {
        DisplaySessionEndToEnd::SetUp();
        ASSERT_FALSE(own_.display().empty()) << own_.error();
        if (bus_.address().empty()) GTEST_SKIP() << bus_.error();
        logind_ = std::make_unique<tessary_test::FakeLoginManager>(bus_.address());
        ASSERT_TRUE(logind_->ready()) << logind_->output();
    }
    // Points the host at the test's own X server and system bus, so that neither the screen saver
    // nor the sleep setting of the machine running the tests is involved.
    std::map<std::string, std::string> environment() const {
        return {{"DISPLAY", own_.display()}, {"DBUS_SYSTEM_BUS_ADDRESS", bus_.address()}};
    }

    tessary_test::XvfbServer own_{320, 240};
    tessary_test::PrivateBus bus_;
    // Declared after the bus it is connected to, so it is destroyed before it.
    std::unique_ptr<tessary_test::FakeLoginManager> logind_;
};

// The host writes these after "awake: " when a hold begins and after "awake: no longer: " when it
// ends, so a search for the first form does not match the second.
const std::string displaysKept = "the displays are kept awake while a client is connected";
const std::string systemKept = "this Mac is kept from sleeping by itself";
// What is held off, who asks, why, and the mode, in the order of the login manager's Inhibit call.
// The line for a release repeats just the reason.
const std::string inhibitor = "sleep:idle|Tessary Host|Tessary Host: a client is or may be connected|block";

TEST_F(AwakeEndToEnd, TheScreenSaverAndSleepAreHeldOffWhileAClientIsConnectedAndGivenBackAfter) {
    tessary_test::ScreenSaverObserver user(own_.display());
    ASSERT_TRUE(user.ok());
    const std::string port = tessary_test::freeUdpPort();
    const std::string link = startHost(port, environment());
    auto connected = client(port, {"--link", link, "--seconds", "5"});
    ASSERT_TRUE(host_->waitForOutput("awake: " + displaysKept, 20)) << host_->output();
    ASSERT_TRUE(host_->waitForOutput("awake: " + systemKept, 5)) << host_->output();
    EXPECT_TRUE(logind_->waitForLine("taken|" + inhibitor, 5)) << logind_->output();
    user.quickSaver();
    // Has to fit into the client's 5 seconds. That the saver does come on in the last check below
    // shows that the quiet here comes from the hold and not from a saver that never starts.
    EXPECT_FALSE(user.saverComesOn(1.8)) << "the user's screen saver came on during a session";

    ASSERT_EQ(connected->wait(30), 0) << connected->output();
    EXPECT_TRUE(host_->waitForOutput("awake: no longer: " + displaysKept, 10)) << host_->output();
    EXPECT_TRUE(host_->waitForOutput("awake: no longer: " + systemKept, 5)) << host_->output();
    EXPECT_TRUE(logind_->waitForLine("released|Tessary Host: a client is or may be connected", 5)) << logind_->output();
    EXPECT_TRUE(user.saverComesOn(3)) << "the user's screen saver stayed suspended after the session";
}

TEST_F(AwakeEndToEnd, KeepAwakeAlwaysHoldsTheSystemWithoutAClientUntilTheHostEnds) {
    const auto config = home() / "config" / "Merisk";
    std::filesystem::create_directories(config);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the host starts.
    std::ofstream(config / "defaults.json") << R"({"keepAwakeAlways": true})";
    const std::string port = tessary_test::freeUdpPort();
    auto environment = this->environment();
    environment["TESSARY_DISPLAY_REGISTRY"] = registry_.string();
    // Started directly and not through startHost, which would also pair; no client takes part
    // here. The registry, which startHost would add, is therefore put into the environment by
    // hand.
    HostProcess host({"--store-dir", (folder_ / "store").string(), "--port", port}, home(), environment);
    ASSERT_TRUE(host.waitForOutput("awake: " + systemKept, 10)) << host.output();
    EXPECT_TRUE(logind_->waitForLine("taken|" + inhibitor, 5)) << logind_->output();
    EXPECT_EQ(host.output().find(displaysKept), std::string::npos) << host.output();
    // The system drops what a process held when it ends.
    host.sendSignal(SIGTERM);
    host.wait(10);
    // Read from the login manager's output, because the host has ended by now.
    EXPECT_TRUE(logind_->waitForLine("released|Tessary Host: a client is or may be connected", 5)) << logind_->output();
}

// The clients' times are nested: the first stays 14 seconds, the second 9, and the one that points
// 4, so that both displays are there while the pointer is checked.
TEST_F(DisplaySessionEndToEnd, ASecondDisplayGoesRightOfTheFirstAndTakesInputInGlobalPoints) {
    const std::string port = tessary_test::freeUdpPort();
    const std::string link = startHost(port);
    auto first = client(port, {"--link", link, "--seconds", "14"});
    const auto shown = openSessionDisplay();
    ASSERT_TRUE(shown) << host_->output();
    auto second = client(port, {"--second-display", "--seconds", "9"});
    ASSERT_TRUE(host_->waitForOutput("second display: put right of the first, as last time", 30)) << host_->output();
    // Leaves out the first display, which is still online and could otherwise be returned again.
    const auto secondShown = tessary_test::waitForDisplay(5, shown->id);
    ASSERT_TRUE(secondShown);
    const auto firstBounds = platform::DisplayRegistry::bounds(shown->id);
    const auto secondBounds = platform::DisplayRegistry::bounds(secondShown->id);
    ASSERT_TRUE(firstBounds && secondBounds);
    // Edge to edge with the tops level: a first display at x 0 and 911 points wide puts the second
    // at x 911.
    EXPECT_EQ(secondBounds->x, firstBounds->maxX());
    EXPECT_EQ(secondBounds->y, firstBounds->y);

    // The user moves it below the first: remembered for next time.
    ASSERT_TRUE(platform::DisplayRegistry::setOrigin(secondShown->id, 40, firstBounds->maxY()));
    ASSERT_TRUE(host_->waitForOutput("input: the client's input goes to X display " + secondShown->xDisplay, 10))
        << host_->output();
    EXPECT_TRUE(host_->waitForOutput("second display: now below of the first; remembered for next time", 5))
        << host_->output();
    // The second display's client points at its middle: the pointer lands
    // there on the second display's own X server, wherever it lies.
    ::Display* x = platform::x11::open(secondShown->xDisplay, secondShown->authFile);
    ASSERT_TRUE(x);
    const auto pointer = [&] {
        Window root, child;
        int rootX = -1, rootY = -1, windowX, windowY;
        unsigned mask;
        XQueryPointer(x, DefaultRootWindow(x), &root, &child, &rootX, &rootY, &windowX, &windowY, &mask);
        return std::pair{rootX, rootY};
    };
    // Compared in pixels of the second display's own X server, whose root begins at 0,0, so the
    // origin set above plays no part. With a width of 1822, x may be 910 to 912.
    const auto atMiddle = [&] {
        const auto [atX, atY] = pointer();
        return std::abs(atX - 0.5 * secondShown->pixelWidth) <= 1.0 && std::abs(atY - 0.5 * secondShown->pixelHeight) <= 1.0;
    };
    auto pointing = client(port, {"--second-display", "--seconds", "4", "--point", "0.5,0.5"});
    EXPECT_TRUE(pointing->waitForOutput("input sent after the first picture", 15)) << pointing->output();
    // The client's message says that the input was sent; the host may still need a moment to move
    // the pointer.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!atMiddle() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(atMiddle()) << pointer().first << "," << pointer().second << "\n" << host_->output();
    // This connection is the test's own; TearDown closes `x_`, the one to the first display.
    platform::x11::close(x);
    pointing->wait(20);
    second->wait(30);
    first->wait(30);
}

}  // namespace
