// The X11 desktop environment against a real desktop: an Xorg server of the
// test's own (dummy video driver, a screen that may grow) with openbox, which
// follows RandR monitors. Sessions' displays become monitors of that screen;
// the screen is as before once they go, also after a host that was killed.

#include "Platform/Dispatch/AsioDispatcher.hpp"
#include "Platform/Desktop/DesktopSession.hpp"
#include "Platform/Display/Capture.hpp"
#include "Platform/Display/DisplayRegistry.hpp"
#include "Platform/Display/RandrMonitors.hpp"
#include "Platform/Store/Defaults.hpp"
#include "Platform/System/Process.hpp"
#include "Platform/Codec/Crypto.hpp"
#include "Vorlane/Screen/DisplayArrangement.hpp"
#include "Vorlane/Session/StreamSession.hpp"
#include "Vorlane/Session/X11DesktopSessionEnvironment.hpp"
#include "tests/support/FakeConnection.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/ScratchFolder.hpp"
#include "tests/support/Shell.hpp"
#include "tests/support/WaitUntil.hpp"
#include "tests/support/XorgDummyServer.hpp"
#include "tests/support/XvfbServer.hpp"

#include <gtest/gtest.h>
// After the test framework, whose names the X headers' macros would take.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include "tests/support/XRecordingWindow.hpp"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using tessary_test::waitUntil;

// Places and sizes expected below follow from these: a monitor put to the right of the user's
// screen starts at x = 1920.
constexpr int userWidth = 1920, userHeight = 1080;

// Tests search this text for single monitors and also compare it whole, so that any change to the
// monitor list shows.
std::string listMonitors(const std::string& display) {
    std::string out;
    tessary_test::runShell("DISPLAY=" + display + " xrandr --listmonitors", &out);
    return out;
}

// The first line of xrandr's output holds the screen's smallest, current and largest size.
std::string screenLine(const std::string& display) {
    std::string out;
    tessary_test::runShell("DISPLAY=" + display + " xrandr | head -n 1", &out);
    return out;
}

// Whether an output still has a mode of ours (named for its monitor).
bool modesOfOursLeft(const std::string& display) {
    std::string out;
    tessary_test::runShell("DISPLAY=" + display + " xrandr --verbose", &out);
    return out.find("TESSARY-") != std::string::npos;
}

// The NV12 values (luma, Cb, Cr) a picture of one colour converts to.
std::array<int, 3> nv12Of(std::uint32_t rgb) {
    // Each 0x00RRGGBB value lies in little-endian memory as the bytes B, G, R, X. Four pixels in
    // rows of 8 bytes make a 2x2 picture, which has exactly one Cb and Cr pair.
    std::vector<std::uint32_t> bgrx(4, rgb);
    platform::PixelBuffer picture(2, 2);
    std::vector<std::uint8_t> scratch;
    platform::convertToNV12(reinterpret_cast<const std::uint8_t*>(bgrx.data()), 8, 2, 2, picture, scratch);
    return {picture.luma()[0], picture.chroma()[0], picture.chroma()[1]};
}

// The server and the window manager are shared by the tests of this suite; the dispatcher, log,
// registry and record folder are new for each test. A test therefore has to take away the monitors
// it made, or the next one starts from a different screen.
class X11DesktopOnXorg : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        xorg_ = new tessary_test::XorgDummyServer(userWidth, userHeight);
        // Nothing is reported here: SetUp looks at the same conditions and turns them into a skip
        // or a failure for each test.
        if (!xorg_->missing().empty() || xorg_->display().empty()) return;
        if (std::system("command -v openbox >/dev/null 2>&1") != 0) return;
        home_ = new tessary_test::ScratchFolder();
        // Copied into a string, as the pointer from getenv may not outlive the setenv that
        // follows.
        const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
        setenv("HOME", home_->path().c_str(), 1);  // no ~/.xsession: openbox
        std::string problem;
        // Ownership passes to the static pointer, which TearDownTestSuite deletes.
        wm_ = platform::DesktopSession::start(xorg_->display(), "", 1, problem).release();
        setenv("HOME", savedHome.c_str(), 1);
    }
    static void TearDownTestSuite() {
        // The window manager goes while its server still runs, and the folder that was its home
        // goes last.
        delete wm_;
        wm_ = nullptr;
        delete xorg_;
        xorg_ = nullptr;
        delete home_;
        home_ = nullptr;
    }

    void SetUp() override {
        if (!xorg_->missing().empty()) GTEST_SKIP() << xorg_->missing();
        // Must come before the check of wm_, so that a machine without openbox skips the test
        // instead of failing it.
        if (std::system("command -v openbox xrandr xdotool >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "openbox, xrandr or xdotool is not installed";
        ASSERT_FALSE(xorg_->display().empty()) << xorg_->error();
        ASSERT_TRUE(wm_) << "openbox did not start";
        display_ = xorg_->display();
        // With a registry folder of its own, a test can expect to find no displays but those it
        // made.
        setenv("TESSARY_DISPLAY_REGISTRY", (folder_ / "displays").c_str(), 1);
        unsetenv("TESSARY_DISPLAY_BACKEND");
        // The test body blocks while it waits for results, so the work posted to the dispatcher
        // needs a thread of its own.
        mainThread_ = std::thread([this] { dispatcher_.runMain(); });
        before_ = listMonitors(display_);
        screenBefore_ = screenLine(display_);
        // The later checks for "Monitors: 2" mean one monitor of ours only if the test starts with
        // one.
        ASSERT_NE(before_.find("Monitors: 1"), std::string::npos) << before_;
    }
    void TearDown() override {
        // TearDown also runs after SetUp skipped or failed, when the thread may not have been
        // started. A started one must be stopped and joined here, since destroying a joinable
        // std::thread ends the program.
        if (mainThread_.joinable()) {
            dispatcher_.stop();
            mainThread_.join();
        }
        unsetenv("TESSARY_DISPLAY_REGISTRY");
        // Whatever a test did, the next one finds the user's screen as it was.
        if (xorg_ && !xorg_->display().empty())
            tessary_test::runShell("DISPLAY=" + xorg_->display() + " xrandr --fb " + std::to_string(userWidth) + "x" +
                                   std::to_string(userHeight) + " >/dev/null 2>&1");
    }

    // Each call uses the same record folder, so a second environment finds what an earlier one, or
    // a killed host, wrote there. The failure is not fatal here because the method returns a
    // value; callers assert on the result.
    std::unique_ptr<vorlane::SessionEnvironment> environment() {
        std::string reason;
        auto made = vorlane::makeX11DesktopEnvironment(dispatcher_, {}, reason, display_, records());
        EXPECT_TRUE(made) << reason;
        return made;
    }
    std::filesystem::path records() const { return folder_ / "records"; }
    // The record's name depends on the display, so this looks at the record for the shared server.
    bool recordLeft() const {
        return std::filesystem::exists(records() / platform::RandrMonitors::recordName(display_));
    }

    static tessary_test::XorgDummyServer* xorg_;
    static platform::DesktopSession* wm_;
    static tessary_test::ScratchFolder* home_;
    std::string display_;
    tessary_test::ScratchFolder folder_;
    tessary_test::LogCapture log_;
    platform::AsioDispatcher dispatcher_;
    // Runs the dispatcher's main loop and has to be joined before dispatcher_ is destroyed.
    std::thread mainThread_;
    // What listMonitors and screenLine gave before the test did anything, for comparison at its
    // end.
    std::string before_, screenBefore_;
};

tessary_test::XorgDummyServer* X11DesktopOnXorg::xorg_ = nullptr;
platform::DesktopSession* X11DesktopOnXorg::wm_ = nullptr;
tessary_test::ScratchFolder* X11DesktopOnXorg::home_ = nullptr;

TEST_F(X11DesktopOnXorg, DisplaysAreMonitorsBesideTheUserScreenAndGoWithTheSession) {
    auto environment = this->environment();
    ASSERT_TRUE(environment);
    // The width asked for is odd; the checks below expect the monitor to be 1280 wide.
    auto first = environment->makeDisplay("Tessary Display", 1281, 720, 30, 2);
    ASSERT_TRUE(first) << log_.text();
    const auto id = first->displayID();
    const std::string name = "TESSARY-" + std::to_string(id);
    std::string now = listMonitors(display_);
    EXPECT_NE(now.find("Monitors: 2"), std::string::npos) << now;
    EXPECT_NE(now.find(name + " 1280/"), std::string::npos) << now;
    EXPECT_NE(now.find("x720/"), std::string::npos) << now;
    // The first monitor starts at the right edge of the user's screen.
    EXPECT_NE(now.find("+1920+0"), std::string::npos) << now;
    // The width is 1920 + 1280 = 3200. The height stays 1080, as the monitor's 720 fits within it.
    EXPECT_NE(screenLine(display_).find("current 3200 x 1080"), std::string::npos) << screenLine(display_);
    // Shown on a spare output, so the pointer reaches it.
    EXPECT_TRUE(modesOfOursLeft(display_));

    // Listed as any display is, with the monitor's place on the screen.
    const auto shown = platform::DisplayRegistry::describe(id);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->xDisplay, display_);
    EXPECT_EQ(shown->name, "Tessary Display");
    EXPECT_EQ((std::array{shown->areaX, shown->areaY, shown->pixelWidth, shown->pixelHeight}),
              (std::array{1920, 0, 1280, 720}));
    // The registry and the environment have to agree on the place, in coordinates of the whole
    // screen.
    EXPECT_EQ(platform::DisplayRegistry::bounds(id), (platform::Rect{1920, 0, 1280, 720}));
    EXPECT_EQ(environment->displayBounds(id), (platform::DesktopRect{1920, 0, 1280, 720}));

    // The second goes beside the first, then where the user had it last.
    auto second = environment->makeDisplay("Tessary Display 2", 800, 600, 30, 2);
    ASSERT_TRUE(second) << log_.text();
    const auto secondID = second->displayID();
    // Right of the first monitor: 1920 + 1280 = 3200.
    EXPECT_EQ(platform::DisplayRegistry::bounds(secondID), (platform::Rect{3200, 0, 800, 600}));
    platform::MemoryDefaults defaults;
    defaults.set("secondDisplaySide", std::string("below"));
    // The offset runs along the shared edge: x = 1920 + 100 = 2020, and y = 720 is the first
    // monitor's lower edge. The screen must then be 720 + 600 = 1320 high, while its width stays
    // 3200 because 2020 + 800 = 2820 is less.
    defaults.set("secondDisplayOffset", 100.0);
    vorlane::DisplayArrangement::place(secondID, id, &defaults);
    now = listMonitors(display_);
    EXPECT_NE(now.find("TESSARY-" + std::to_string(secondID) + " 800/"), std::string::npos) << now;
    EXPECT_NE(now.find("+2020+720"), std::string::npos) << now;
    EXPECT_EQ(platform::DisplayRegistry::bounds(secondID), (platform::Rect{2020, 720, 800, 600}));
    EXPECT_NE(screenLine(display_).find("current 3200 x 1320"), std::string::npos) << screenLine(display_);
    // Left of the first is the user's own screen: refused, it stays.
    defaults.set("secondDisplaySide", std::string("left"));
    // On the left the second would start at x = 1920 - 800 = 1120 and cover part of the user's
    // screen, which ends at 1920.
    vorlane::DisplayArrangement::place(secondID, id, &defaults);
    EXPECT_NE(log_.text().find("second display: the system did not let its place be set"), std::string::npos);
    EXPECT_EQ(platform::DisplayRegistry::bounds(secondID), (platform::Rect{2020, 720, 800, 600}));
    // A new size that would cover the second is refused; once it is gone,
    // the first takes it in place.
    EXPECT_FALSE(first->resize(1600, 900, 30, 1));
    // The record is there while monitors of ours exist and is gone after the last one stops, as
    // the end of the test checks.
    EXPECT_TRUE(recordLeft());
    EXPECT_TRUE(second->stop());
    EXPECT_FALSE(platform::DisplayRegistry::describe(secondID));
    EXPECT_TRUE(first->resize(1600, 900, 30, 1));
    now = listMonitors(display_);
    EXPECT_NE(now.find(name + " 1600/"), std::string::npos) << now;
    EXPECT_EQ(platform::DisplayRegistry::describe(id)->pixelWidth, 1600);
    // The width is 1920 + 1600 = 3520. The height is back from 1320 to 1080 because the second
    // monitor is gone.
    EXPECT_NE(screenLine(display_).find("current 3520 x 1080"), std::string::npos) << screenLine(display_);
    EXPECT_TRUE(first->stop());
    EXPECT_FALSE(platform::DisplayRegistry::describe(id));
    // The whole text is compared, so a leftover monitor or a changed size or place would fail
    // here.
    EXPECT_EQ(listMonitors(display_), before_);
    EXPECT_EQ(screenLine(display_), screenBefore_);
    EXPECT_FALSE(modesOfOursLeft(display_));
    EXPECT_FALSE(recordLeft());
}

TEST_F(X11DesktopOnXorg, AWindowMovedToTheMonitorIsCapturedAndTheClientsClickLandsInIt) {
    auto environment = this->environment();
    ASSERT_TRUE(environment);
    auto display = environment->makeDisplay("Tessary Display", 1280, 720, 30, 1);
    ASSERT_TRUE(display) << log_.text();
    const auto id = display->displayID();

    constexpr std::uint32_t green = 0x20c040;
    tessary_test::XRecordingWindow window(display_, green);
    ASSERT_TRUE(window.ready());
    ASSERT_TRUE(waitUntil([&] { return window.place().has_value(); }, 5s));
    // Asks for (2220, 200), which is 300 pixels into the monitor.
    tessary_test::runShell("DISPLAY=" + display_ + " xdotool windowmove " + std::to_string(window.id()) + " " +
                           std::to_string(userWidth + 300) + " 200");
    // The window manager moves the window in its own time and may put it a little off the place
    // asked for. Any place with the full 300 pixels of width between x = 1920 and 3200 is
    // accepted.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto at = window.place();
            return at && at->first >= userWidth && at->first + 300 <= userWidth + 1280;
        },
        5s))
        << "the window did not reach the monitor";
    // Read again after the wait, so that later sums use the real place and not the one asked for.
    const auto at = *window.place();
    // The window's centre in the monitor's own coordinates: a window at (2220, 200) gives x = 2220
    // - 1920 + 150 = 450 and y = 200 + 100 = 300.
    const int centreX = at.first - userWidth + 150, centreY = at.second + 100;

    // The capture of the monitor's area shows it.
    std::mutex lock;
    // Written by the capture's handler and read by the test, so both hold `lock`; the counter is
    // atomic and is read without it.
    std::shared_ptr<const platform::PixelBuffer> latest;
    std::atomic<int> pictures{0};
    auto capture = environment->makeCapture();
    capture->setHandlers(
        [&](std::shared_ptr<const platform::PixelBuffer> picture, std::int64_t, std::uint64_t) {
            std::lock_guard guard(lock);
            latest = std::move(picture);
            ++pictures;
        },
        [](const std::string&) {}, false);
    // A pointer drawn into the pictures could cover the pixels that are compared.
    capture->setShowsCursor(false);
    capture->start(id, 1280, 720, 30);
    const auto expected = nv12Of(green);
    const auto shows = [&](int x, int y) {
        std::lock_guard guard(lock);
        // Before the first picture the answer is no, so the wait below keeps asking.
        if (!latest) return false;
        const int luma = latest->luma()[y * latest->lumaStride() + x];
        // Chroma has half the resolution in both directions and two interleaved bytes per sample.
        // For x = 451 and y = 301 the pair is in row 150 at byte 450.
        const std::uint8_t* chroma = latest->chroma() + (y / 2) * latest->chromaStride() + (x / 2) * 2;
        // A difference of up to 3 is allowed for rounding in the colour conversion.
        return std::abs(luma - expected[0]) <= 3 && std::abs(chroma[0] - expected[1]) <= 3 &&
               std::abs(chroma[1] - expected[2]) <= 3;
    };
    EXPECT_TRUE(waitUntil([&] { return shows(centreX, centreY); }, 5s)) << "the window is not in the pictures";
    // The user's screen, left of the monitor, is not.
    EXPECT_FALSE(shows(10, 10));
    // A change on the user's screen is no change of the monitor's pictures;
    // one on the monitor is.
    std::this_thread::sleep_for(300ms);
    const int before = pictures;
    window.paintRoot(10, 10, 200, 200, 0xff0000);
    // At 30 pictures a second this is time for about 15, so a wrongly reported change would show
    // in the count.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(pictures, before);
    // This area spans x = 2920 to 3020 and y = 600 to 700, inside the monitor and away from the
    // window.
    window.paintRoot(userWidth + 1000, 600, 100, 100, 0xff0000);
    EXPECT_TRUE(waitUntil([&] { return pictures > before; }, 3s)) << "a change on the monitor gave no picture";
    capture->stop();

    // The client's click, in the monitor's points, lands in the window.
    auto injector = environment->makeInjector(id);
    ASSERT_TRUE(injector) << log_.text();
    // A pointer event carries its place as a fraction of the monitor: (450, 300) becomes about
    // 0.352 and 0.417.
    const float x = static_cast<float>(centreX) / 1280, y = static_cast<float>(centreY) / 720;
    // The input is handled on the dispatcher's thread while this one waits for the window's event.
    dispatcher_.main().post([&] {
        injector->handle(ostrel::InputPacket(1, ostrel::InputEvent::Pointer{ostrel::PointerPhase::down,
                                                                             ostrel::PointerButton::left, x, y}));
        injector->handle(ostrel::InputPacket(2, ostrel::InputEvent::Pointer{ostrel::PointerPhase::up,
                                                                             ostrel::PointerButton::left, x, y}));
    });
    const auto click = window.nextClick(5s);
    ASSERT_TRUE(click) << "no click reached the window";
    // The window reports root coordinates, so the monitor's offset is added back: 450 becomes
    // 2370. One pixel of difference is allowed for the way through fractions.
    EXPECT_NEAR(click->first, userWidth + centreX, 1);
    EXPECT_NEAR(click->second, centreY, 1);
    // The injector is aimed at this display, so it goes before the display is stopped.
    injector.reset();
    EXPECT_TRUE(display->stop());
    EXPECT_EQ(listMonitors(display_), before_);
}

TEST_F(X11DesktopOnXorg, WhatAKilledHostLeftIsPutBackAtTheNextStart) {
    // The host is this same test program, started again with the argument that makes its main
    // create one monitor and then sleep.
    const auto self = platform::Process::ownExecutable();
    ASSERT_TRUE(self);
    platform::Process::Options options;
    // The READY line can be waited for only if the host's output comes back through a pipe.
    options.pipeOutput = true;
    std::string error;
    auto host = platform::Process::spawn(*self, {"--hold-monitor", display_, records().string()}, options, error);
    ASSERT_TRUE(host) << error;
    platform::LineReader lines(host->releaseOutputFd());
    // Its log lines come first.
    std::optional<std::string> ready;
    // Skips lines until READY. An empty result also ends the loop, and the assertion below then
    // reports it.
    while ((ready = lines.next(20s)) && !ready->starts_with("READY ")) {
    }
    ASSERT_TRUE(ready) << "the host never said it was ready";
    EXPECT_NE(listMonitors(display_).find("Monitors: 2"), std::string::npos);
    // Killed, the host has no chance to take its monitor away, which is the state this test needs.
    host->kill();
    ASSERT_TRUE(host->waitFor(5s));
    // The server keeps what the host changed; the record says what it was.
    EXPECT_NE(listMonitors(display_).find("Monitors: 2"), std::string::npos);
    // The user's 1920 and the host's monitor of 1024 make 2944.
    EXPECT_NE(screenLine(display_).find("current 2944 x 1080"), std::string::npos) << screenLine(display_);
    EXPECT_TRUE(modesOfOursLeft(display_));
    EXPECT_TRUE(recordLeft());

    // Making the environment is enough to put the screen back; no display is asked for here.
    auto environment = this->environment();
    ASSERT_TRUE(environment);
    EXPECT_EQ(listMonitors(display_), before_);
    EXPECT_EQ(screenLine(display_), screenBefore_);
    EXPECT_FALSE(modesOfOursLeft(display_));
    EXPECT_FALSE(recordLeft());
    EXPECT_NE(log_.text().find("X11 desktop: put back the X screen of " + display_ +
                               " as an earlier run left it: 1920x1080 px, 1 monitor taken away"),
              std::string::npos)
        << log_.text();
}

// A whole session on the user's desktop: its display is a monitor that
// streams, takes a new shape in place, and goes with the session.
TEST_F(X11DesktopOnXorg, ASessionStreamsItsMonitorAndLeavesTheScreenAsItWas) {
    std::shared_ptr<vorlane::SessionEnvironment> environment = this->environment();
    ASSERT_TRUE(environment);
    auto connection = std::make_shared<tessary_test::FakeConnection>();
    vorlane::StreamSessionSetup setup;
    setup.connection = connection;
    setup.hello = ostrel::Hello(1280, 1024, 30, 4000);
    const auto key = platform::crypto::x25519GenerateKey();
    setup.sender = std::make_shared<ostrel::SecureSender>(key);
    setup.receiver = std::make_shared<ostrel::SecureReceiver>(key);
    setup.startKbps = 4000;
    setup.ceilingKbps = 20000;
    setup.floorKbps = 500;
    setup.startNote = "test";
    setup.environment = environment;
    auto session = vorlane::StreamSession::make(std::move(setup), dispatcher_);
    // Runs start or stop on the dispatcher's main thread and waits here for the completion. A null
    // exception pointer means success. The callback refers to the local promise, so this function
    // must not return before the callback has run.
    const auto onMain = [&](bool start) {
        std::promise<std::exception_ptr> result;
        dispatcher_.main().post([&] {
            auto done = [&result](std::exception_ptr failure) { result.set_value(failure); };
            if (start)
                session->start(done);
            else
                session->stop(done);
        });
        auto future = result.get_future();
        if (future.wait_for(30s) != std::future_status::ready) ADD_FAILURE() << "no completion";
        return future.get();
    };

    ASSERT_EQ(onMain(true), nullptr) << log_.text();
    std::string now = listMonitors(display_);
    EXPECT_NE(now.find("TESSARY-"), std::string::npos) << now;
    EXPECT_NE(now.find(" 1280/"), std::string::npos) << now;
    EXPECT_NE(now.find("x1024/"), std::string::npos) << now;
    // A packet at the fake connection shows that the session is really streaming, beyond having
    // made a monitor.
    EXPECT_TRUE(waitUntil([&] { return connection->count() > 0; }, 10s)) << log_.text();
    EXPECT_NE(log_.text().find("input: the client's input goes to monitor"), std::string::npos) << log_.text();

    // This call gives no completion to wait for, so the log line tells when the change is done.
    // Its words also show that the display was resized and not replaced.
    dispatcher_.main().post([&] { session->reconfigure(ostrel::Hello(1600, 1200, 30, 4000)); });
    EXPECT_TRUE(waitUntil(
        [&] { return log_.text().find("is now 1600x1200 px @ 30 Hz (same display, resized") != std::string::npos; },
        30s))
        << log_.text();
    now = listMonitors(display_);
    EXPECT_NE(now.find(" 1600/"), std::string::npos) << now;

    // After a stop without failure the screen must be back at once; nothing below waits.
    EXPECT_EQ(onMain(false), nullptr);
    EXPECT_EQ(listMonitors(display_), before_);
    EXPECT_EQ(screenLine(display_), screenBefore_);
    EXPECT_FALSE(modesOfOursLeft(display_));
    EXPECT_TRUE(platform::DisplayRegistry::online().empty());
}

// A record that is not safely the user's, or that names what is not ours,
// changes nothing on the user's screen.
TEST_F(X11DesktopOnXorg, ARecordThatIsNotOursIsLeftAlone) {
    // The user split the screen into monitors of their own.
    const auto userMonitor = "USER-LEFT";
    // The left half of the screen, 960 of 1920 pixels wide, at (0, 0); the numbers after the
    // slashes are millimetres, and "none" ties it to no output.
    tessary_test::runShell("DISPLAY=" + display_ + " xrandr --setmonitor USER-LEFT 960/254x1080/286+0+0 none");
    const std::string split = listMonitors(display_);
    ASSERT_NE(split.find("USER-LEFT"), std::string::npos) << split;
    struct Case {
        const char* what;
        std::string text;
        int mode;
    };
    // Obeying this record would shrink the screen to 800x600 and delete USER-LEFT, so either
    // effect would show in the checks below.
    const std::string namingTheUsers = std::string("{\"display\":\"") + display_ +
                                       "\",\"width\":800,\"height\":600,\"monitors\":[\"" + userMonitor + "\"]}";
    for (const Case& c : {Case{"writable by others", namingTheUsers, 0666}, Case{"naming the user's monitor", namingTheUsers, 0644},
                          Case{"malformed", "{\"display\":", 0644}}) {
        SCOPED_TRACE(c.what);
        std::filesystem::create_directories(records());
        const auto file = records() / platform::RandrMonitors::recordName(display_);
        tessary_test::writeText(file, c.text);
        // Set explicitly, because the mode a new file gets depends on the umask; 0666 would
        // usually lose its write bits for others.
        std::filesystem::permissions(file, static_cast<std::filesystem::perms>(c.mode));
        auto environment = this->environment();
        ASSERT_TRUE(environment);
        EXPECT_EQ(listMonitors(display_), split);
        // A safely owned record is read once and dropped.
        if (c.mode == 0644) {
            EXPECT_FALSE(std::filesystem::exists(file));
        }
        // The record that others may write can still be there; it is removed so that the next case
        // starts without it. Removing a file that is already gone is no error.
        std::filesystem::remove(file);
    }
    EXPECT_EQ(screenLine(display_), screenBefore_);
    // The server is shared and TearDown restores just the screen's size, so this monitor has to be
    // taken away here.
    tessary_test::runShell("DISPLAY=" + display_ + " xrandr --delmonitor USER-LEFT");
}

// A screen that cannot grow (Xvfb's is as large as it may be): the session
// gets a separate display of its own, and the user's screen is untouched.
TEST(X11DesktopAtItsLargest, GivesOneLineAndASeparateDisplay) {
    // A server of this test's own, so the test needs neither Xorg nor openbox and does not use the
    // fixture.
    tessary_test::XvfbServer user(1024, 768);
    ASSERT_FALSE(user.display().empty()) << user.error();
    tessary_test::ScratchFolder folder;
    // Without the fixture the variable is set here and must be unset at the end, or later tests
    // would use a folder that is gone.
    setenv("TESSARY_DISPLAY_REGISTRY", (folder / "displays").c_str(), 1);
    unsetenv("TESSARY_DISPLAY_BACKEND");
    tessary_test::LogCapture log;
    platform::AsioDispatcher dispatcher;
    const std::string before = listMonitors(user.display());
    std::string reason;
    auto environment = vorlane::makeX11DesktopEnvironment(dispatcher, {}, reason, user.display(), folder / "records");
    ASSERT_TRUE(environment) << reason;
    {
        // Beside the user's screen this would need 1024 + 1280 = 2304 by 768, the size named in
        // the log line below. The request must still succeed.
        auto display = environment->makeDisplay("Tessary Display", 1280, 720, 30, 1);
        ASSERT_TRUE(display) << log.text();
        EXPECT_NE(log.text().find("X11 desktop: the X screen of " + user.display() +
                                  " cannot grow to 2304x768 (its largest is 1024x768); this session gets a separate "
                                  "display"),
                  std::string::npos)
            << log.text();
        const auto shown = platform::DisplayRegistry::describe(display->displayID());
        ASSERT_TRUE(shown);
        EXPECT_FALSE(shown->xDisplay.empty());
        // A different X display shows that the new one is a server apart from the user's and not a
        // part of its screen.
        EXPECT_NE(shown->xDisplay, user.display());
        EXPECT_EQ(shown->areaWidth, 0);
        EXPECT_EQ(listMonitors(user.display()), before);
        EXPECT_TRUE(display->stop());
    }
    // The user's screen was never changed, so there must be nothing to put back at a later start.
    EXPECT_FALSE(std::filesystem::exists(folder / "records" / platform::RandrMonitors::recordName(user.display())));
    unsetenv("TESSARY_DISPLAY_REGISTRY");
}

}  // namespace
