// The real host sharing its session display's clipboard with the scripted
// client, xclip standing for the apps on that display: texts, a folder tree,
// a 5 MB picture and HTML with an embedded picture cross both ways; pictures
// put by xclip as a user puts them arrive; our own writes are not offered
// back; a concealed copy arrives marked and is never logged; keyboard use
// shares the clipboard of the user's own display.

#include <gtest/gtest.h>

#include "Platform/Codec/Crypto.hpp"
#include "Platform/Display/DisplayRegistry.hpp"
#include "Platform/Desktop/Pasteboard.hpp"
#include "Platform/Desktop/PasteboardImages.hpp"
#include "tests/support/FreePort.hpp"
#include "tests/support/HostProcess.hpp"
#include "tests/support/ScratchFolder.hpp"
#include "tests/support/XClip.hpp"
#include "tests/support/XvfbServer.hpp"

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>
// Xlib (for the cookie file) after every header its macros would clash with.
#include "Platform/Display/DisplayX11.hpp"

namespace {

using platform::Bytes;
using tessary_test::bytesOf;
using tessary_test::HostProcess;
using tessary_test::XClipCopy;
using tessary_test::xclipPaste;
namespace fs = std::filesystem;

// A file that cannot be opened gives empty bytes, not an error, so a polling caller can compare
// the result with what it expects and simply try again.
Bytes readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is a temporary: it is flushed and closed at the end of the statement, so the file is
// complete before its path is given to a client.
void writeAll(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
}

// Polls every 50 ms, because the effects waited for happen in other processes. The steady clock
// keeps the deadline right when the wall clock is changed.
template <typename Check>
bool waitFor(Check check, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (check()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One last look after the deadline: a condition that came true during the final sleep still
    // counts, and a wait of zero seconds still checks once.
    return check();
}

// Runs one real host per test, with its own store, port and display registry in a scratch folder;
// the tests start clients against it. The order matters: client() first, then sessionDisplay(),
// since the host reports a shared clipboard and a started capture only with a client there. Copies
// made on the display come after that.
class ClipboardEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here returns before the host is started, and the test body is not run.
        if (std::system("command -v xclip >/dev/null 2>&1") != 0) GTEST_SKIP() << "xclip is not installed";
        registry_ = folder_ / "displays";
        fs::create_directories(registry_);
        // Set in this process as well as for the host below: sessionDisplay() looks the display up
        // from here and has to read the registry the host writes.
        setenv("TESSARY_DISPLAY_REGISTRY", registry_.c_str(), 1);
        // Drops a value inherited from the shell, so that the run does not depend on where it was
        // started.
        unsetenv("TESSARY_DISPLAY_BACKEND");
        port_ = tessary_test::freeUdpPort();
        const auto store = (folder_ / "store").string();
        // A copy with the registry added, so whatever a derived fixture put into the map reaches
        // the host too.
        auto environment = hostEnvironment_;
        environment["TESSARY_DISPLAY_REGISTRY"] = registry_.string();
        host_.emplace(std::vector<std::string>{"--store-dir", store, "--port", port_}, home(), environment);
        // The pairing link is asked for, and clients are started, only once the host listens.
        ASSERT_TRUE(host_->waitForOutput("listening on UDP " + port_, 20)) << host_->output();
        std::string said;
        const auto link = tessary_test::pairingLink(store, home(), &said);
        ASSERT_TRUE(link) << said;
        link_ = *link;
    }
    // Runs after a skipped or failed SetUp() as well; unsetting a variable that is not set does no
    // harm.
    void TearDown() override { unsetenv("TESSARY_DISPLAY_REGISTRY"); }

    // Starts the client found beside the host's executable. All clients of a test share the keys
    // folder and the link, so a later one finds what an earlier one kept there. The extra
    // arguments come after the common ones.
    std::unique_ptr<HostProcess> client(std::vector<std::string> extra) {
        std::vector<std::string> arguments = {"--host", "127.0.0.1", "--port", port_, "--keys", (folder_ / "keys").string(),
                                              "--size", "640x360", "--fps", "10", "--link", link_};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return std::make_unique<HostProcess>(arguments, home(), std::map<std::string, std::string>{},
                                             tessary_test::hostExecutable().parent_path() / "tessary-test-client");
    }

    // The session's display once the host shares its clipboard.
    std::optional<tessary_test::XDisplayAccess> sessionDisplay() {
        // Each wait has its own 30 s, so a failing call can take a minute. Both lines have to be
        // there before the registry is asked; on nothing, the callers print the output of both
        // processes.
        if (!host_->waitForOutput("clipboard: shared with this client", 30)) return std::nullopt;
        if (!host_->waitForOutput("capture started", 30)) return std::nullopt;
        // The registry folder belongs to this test alone, so the first online display with an X
        // name is taken without comparing ids.
        for (const auto id : platform::DisplayRegistry::online())
            if (auto shown = platform::DisplayRegistry::describe(id); shown && !shown->xDisplay.empty())
                return tessary_test::XDisplayAccess{shown->xDisplay, shown->authFile};
        return std::nullopt;
    }

    // A picture put the way a user puts one (`xclip -t image/png -i`): xclip
    // answers every target but TARGETS with the picture, a text request too.
    void pictureFromXclipReachesTheClient(int width, int height) {
        // Four random bytes per pixel, which PNG cannot shrink, so the dimensions set the file
        // size: 280 by 262 gives 293,440 bytes of pixels, 10 by 10 gives 400.
        const platform::pasteboard_image::Rgba noise{width, height, platform::crypto::randomBytes(static_cast<std::size_t>(width * height * 4))};
        const Bytes png = *platform::pasteboard_image::encodePng(noise);
        const auto out = folder_ / "out";
        auto watcher = client({"--seconds", "8", "--clipboard-out", out.string()});
        const auto display = sessionDisplay();
        ASSERT_TRUE(display) << host_->output() << watcher->output();
        // Copied only after sharing began, since what was on a clipboard before is not offered. An
        // X selection is served by its owner, so the copy has to live until the picture has
        // arrived.
        XClipCopy copy(*display, png, "image/png");
        // Compares the contents on each try, not just the name: a file seen half written is
        // unequal and looked at again. Equality also means the PNG crossed without being encoded
        // anew.
        ASSERT_TRUE(waitFor([&] { return fs::exists(out / "image-1.png") && readAll(out / "image-1.png") == png; }, 15))
            << png.size() << " bytes\n" << host_->output() << watcher->output();
        // The client ends by itself after its 8 seconds; the longer wait leaves room for a slow
        // machine.
        EXPECT_EQ(watcher->wait(30), 0) << watcher->output();
    }

    // Given to the host, the pairing call and the clients alike, which keeps them out of the real
    // home folder.
    fs::path home() const { return folder_ / "home"; }

    // Declared first and therefore destroyed last, after the host that works inside it.
    tessary_test::ScratchFolder folder_;
    // Set before SetUp by fixtures that need more of the host.
    std::map<std::string, std::string> hostEnvironment_;
    fs::path registry_;
    std::string port_;
    std::string link_;
    // Empty until SetUp() knows the port and the folders, and still empty after a skip.
    std::optional<HostProcess> host_;
};

// The client numbers the texts it receives, and the numbers carry the proof: the concealed copy
// must be text-1 and the later one text-2. Had the client's own text been offered back, it would
// have taken a number of its own.
TEST_F(ClipboardEndToEnd, TextsCrossBothWaysAndConcealedCopiesArriveMarked) {
    const auto out = folder_ / "out";
    auto watcher = client({"--seconds", "8", "--clipboard-send", "from the client", "--clipboard-out", out.string()});
    const auto display = sessionDisplay();
    ASSERT_TRUE(display) << host_->output() << watcher->output();

    // The client's text has to land first; arriving later, it could replace the copies made below.
    ASSERT_TRUE(waitFor([&] { return xclipPaste(*display, "UTF8_STRING") == bytesOf("from the client"); }, 10))
        << host_->output();

    // A password copied by an app that marks it concealed.
    auto app = platform::X11Pasteboard::open(display->display, "CLIPBOARD", display->authFile);
    // A second connection to the same display, acting as another app that takes over the
    // clipboard.
    ASSERT_TRUE(app);
    app->clearContents();
    // The mark is a further representation in the same item; the text itself is written as usual.
    app->writeItem({{platform::pasteboard_type::text, bytesOf("hunter2")},
                    {platform::pasteboard_type::concealed, bytesOf("secret")}});
    // With a look every 200 ms, and two needed before a copy is sent, 800 ms gives about four
    // before the owner goes away and takes the text with it.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));  // several looks
    app.reset();

    XClipCopy copy(*display, bytesOf("from the display"));
    ASSERT_TRUE(waitFor([&] { return fs::exists(out / "text-2.txt"); }, 10)) << watcher->output();
    // The texts are read after the client has ended, so the files are complete and its output is
    // all there.
    ASSERT_EQ(watcher->wait(30), 0) << watcher->output();
    EXPECT_EQ(tessary_test::readText(out / "text-1.txt"), "hunter2");
    // The client reports the length and the mark, here 7 bytes for "hunter2", in place of the
    // text.
    EXPECT_NE(watcher->output().find("clipboard text of 7 bytes, concealed"), std::string::npos) << watcher->output();
    EXPECT_EQ(tessary_test::readText(out / "text-2.txt"), "from the display");
    EXPECT_FALSE(fs::exists(out / "text-3.txt")) << "our own write came back";
    EXPECT_EQ(host_->output().find("hunter2"), std::string::npos);
}

// The tree holds a nested file, an executable script and a symbolic link, so that structure, mode
// and link are each checked on arrival.
TEST_F(ClipboardEndToEnd, AFolderTreeFromTheClientIsPastedAsFiles) {
    const auto tree = folder_ / "sent" / "project";
    fs::create_directories(tree / "docs");
    tessary_test::writeText(tree / "docs" / "readme.txt", "read me");
    tessary_test::writeText(tree / "run.sh", "#!/bin/sh\necho hi\n");
    // Replaces the whole mode, giving 0700. The pasted script is expected at 0755: being
    // executable survives the crossing, the exact mode does not.
    fs::permissions(tree / "run.sh", fs::perms::owner_all);
    // The target is relative, and read_symlink() below compares it as stored, without following
    // it.
    fs::create_symlink("docs/readme.txt", tree / "link");
    auto watcher = client({"--seconds", "6", "--clipboard-send-file", tree.string()});
    const auto display = sessionDisplay();
    ASSERT_TRUE(display) << host_->output() << watcher->output();
    // Logged once the contents are here, so the paste below does not run ahead of the transfer.
    ASSERT_TRUE(host_->waitForOutput("clipboard: received a folder or file with its contents from the client", 15))
        << host_->output() << watcher->output();

    const auto listed = tessary_test::xclipPasteOnceOwned(*display, "text/uri-list");
    ASSERT_TRUE(listed);
    const auto paths = platform::parseFileURIList(std::string(listed->begin(), listed->end()));
    // One entry, the top folder; what is inside is found through it and not listed.
    ASSERT_TRUE(paths && paths->size() == 1) << std::string(listed->begin(), listed->end());
    const auto pasted = paths->front();
    EXPECT_EQ(pasted.filename(), "project");
    EXPECT_EQ(tessary_test::readText(pasted / "docs" / "readme.txt"), "read me");
    EXPECT_EQ(tessary_test::readText(pasted / "run.sh"), "#!/bin/sh\necho hi\n");
    EXPECT_EQ(tessary_test::modeOf(pasted / "run.sh"), 0755);
    EXPECT_EQ(fs::read_symlink(pasted / "link"), "docs/readme.txt");
    EXPECT_EQ(watcher->wait(30), 0) << watcher->output();
}

// Two files are copied 3 seconds apart by one client, and the display's clipboard must end up with
// the second.
TEST_F(ClipboardEndToEnd, FilesGivenInTurnAreCopiedEachReplacingTheOneBefore) {
    fs::create_directories(folder_ / "sent");
    tessary_test::writeText(folder_ / "sent" / "first.txt", "the first copy");
    tessary_test::writeText(folder_ / "sent" / "second.txt", "the second copy");
    auto watcher = client({"--seconds", "10", "--clipboard-every", "3", "--clipboard-send-file", (folder_ / "sent" / "first.txt").string(),
                           "--clipboard-send-file", (folder_ / "sent" / "second.txt").string()});
    const auto display = sessionDisplay();
    ASSERT_TRUE(display) << host_->output() << watcher->output();
    // Says only that the client made its second copy; the display may still offer the first, hence
    // the loop below.
    ASSERT_TRUE(watcher->waitForOutput("clipboard copied second.txt (2 of 2)", 20)) << watcher->output();
    // The display's clipboard moves on to the second file.
    std::optional<fs::path> pasted;
    // Up to 40 tries with 250 ms between them, so 10 seconds of sleep besides the pastes
    // themselves. It stops at the first list that names the second file.
    for (int tries = 0; tries < 40 && !pasted; ++tries) {
        const auto listed = tessary_test::xclipPasteOnceOwned(*display, "text/uri-list");
        // No answer and a list that does not parse both become nothing, and are tried again.
        const auto paths = listed ? platform::parseFileURIList(std::string(listed->begin(), listed->end())) : std::nullopt;
        if (paths && paths->size() == 1 && paths->front().filename() == "second.txt") pasted = paths->front();
        else std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    ASSERT_TRUE(pasted) << host_->output() << watcher->output();
    EXPECT_EQ(tessary_test::readText(*pasted), "the second copy");
    EXPECT_EQ(watcher->wait(30), 0) << watcher->output();
    // Shows that the second copy did replace an earlier one and was not the only one made.
    EXPECT_NE(watcher->output().find("clipboard copied first.txt (1 of 2)"), std::string::npos) << watcher->output();
}

TEST_F(ClipboardEndToEnd, AFiveMegabytePictureCrossesBothWays) {
    // Noise does not compress: about 5 MB of PNG.
    platform::pasteboard_image::Rgba noise{1150, 1100, platform::crypto::randomBytes(1150 * 1100 * 4)};
    const Bytes png = *platform::pasteboard_image::encodePng(noise);
    // Guards the premise of the test. The pixels alone are 1150 * 1100 * 4 = 5,060,000 bytes.
    ASSERT_GT(png.size(), 5'000'000u);
    writeAll(folder_ / "big.png", png);
    const auto out = folder_ / "out";
    // Long enough for both 5 MB crossings on a loaded machine under the sanitizers.
    auto watcher = client({"--seconds", "25", "--clipboard-send-file", (folder_ / "big.png").string(), "--clipboard-out",
                           out.string()});
    const auto display = sessionDisplay();
    ASSERT_TRUE(display) << host_->output() << watcher->output();
    ASSERT_TRUE(host_->waitForOutput("clipboard: received a file from the client", 20))
        << host_->output() << watcher->output();
    // The client sent a file, yet the display must offer it as a picture too, with the bytes
    // unchanged.
    const auto pasted = tessary_test::xclipPasteOnceOwned(*display, "image/png");
    ASSERT_TRUE(pasted);
    EXPECT_TRUE(*pasted == png) << pasted->size() << " bytes pasted";

    // And back: the display's copy reaches the client whole.
    noise.pixels = platform::crypto::randomBytes(noise.pixels.size());
    const Bytes other = *platform::pasteboard_image::encodePng(noise);
    XClipCopy copy(*display, other, "image/png");
    // The size is enough to tell that the file is complete; the bytes are compared once, after the
    // wait.
    ASSERT_TRUE(waitFor([&] { return fs::exists(out / "image-1.png") && readAll(out / "image-1.png").size() == other.size(); }, 20))
        << watcher->output() << host_->output();
    EXPECT_TRUE(readAll(out / "image-1.png") == other);
    EXPECT_EQ(watcher->wait(45), 0) << watcher->output();
}

// Rich text as the apps of an X display copy and paste it: HTML with the
// picture embedded.
TEST_F(ClipboardEndToEnd, HtmlWithAnEmbeddedPictureCrossesBothWays) {
    const platform::pasteboard_image::Rgba pixels{40, 30, platform::crypto::randomBytes(40 * 30 * 4)};
    const Bytes sent = *platform::pasteboard_image::encodePng(pixels);
    writeAll(folder_ / "sent.png", sent);
    const auto out = folder_ / "out";
    auto watcher = client({"--seconds", "10", "--clipboard-send-file", (folder_ / "sent.png").string(), "--clipboard-out",
                           out.string()});
    const auto display = sessionDisplay();
    ASSERT_TRUE(display) << host_->output() << watcher->output();
    ASSERT_TRUE(host_->waitForOutput("clipboard: received a file from the client", 20)) << host_->output();
    // Sent as a PNG file, and asked for here as HTML, the way a rich text editor would.
    const auto pasted = tessary_test::xclipPasteOnceOwned(*display, "text/html");
    ASSERT_TRUE(pasted);
    const std::string html(pasted->begin(), pasted->end());
    // The closing quote belongs to the search, so the whole encoded picture has to be there and
    // not just its beginning.
    EXPECT_NE(html.find("<img src=\"data:image/png;base64," + platform::crypto::base64Encode(sent) + "\""),
              std::string::npos)
        << html.substr(0, 200);

    const platform::pasteboard_image::Rgba other{30, 20, platform::crypto::randomBytes(30 * 20 * 4)};
    const Bytes copied = *platform::pasteboard_image::encodePng(other);
    // This copy offers no image target. The picture exists only inside the HTML, so image-1.png
    // can appear only if it was taken out of the data URL.
    XClipCopy copy(*display,
                   bytesOf("<meta charset=\"utf-8\"><img src=\"data:image/png;base64," +
                           platform::crypto::base64Encode(copied) + "\">"),
                   "text/html");
    ASSERT_TRUE(waitFor([&] { return fs::exists(out / "image-1.png") && readAll(out / "image-1.png") == copied; }, 15))
        << host_->output() << watcher->output();
    EXPECT_EQ(watcher->wait(30), 0) << watcher->output();
}

// Keyboard use, with a private server standing for the user's own display.
class KeyboardUseClipboard : public ClipboardEndToEnd {
protected:
    // The server has to run, and its address be in hostEnvironment_, before the base SetUp()
    // starts the host with that map.
    void SetUp() override {
        // Checked here as well: a skip inside the base SetUp() would come only after the server
        // was started.
        if (std::system("command -v xclip >/dev/null 2>&1") != 0) GTEST_SKIP() << "xclip is not installed";
        // The cookie must be in the file before the server is started with it; the host and xclip
        // later use the same file to get in.
        ASSERT_TRUE(platform::x11::writeAuthority(cookie_.string()));
        server_ = std::make_unique<tessary_test::XvfbServer>(640, 480, cookie_.string());
        ASSERT_FALSE(server_->display().empty()) << server_->error();
        user_ = {server_->display(), cookie_.string()};
        hostEnvironment_ = {{"DISPLAY", user_.display}, {"XAUTHORITY", user_.authFile}};
        ClipboardEndToEnd::SetUp();
    }
    // Uses folder_, which is ready by then because base members are constructed first.
    fs::path cookie_ = folder_ / "cookie";
    std::unique_ptr<tessary_test::XvfbServer> server_;
    tessary_test::XDisplayAccess user_;
};

// The display is already known as user_, so sessionDisplay() is not needed; xclip works on the
// server the host was given as DISPLAY.
TEST_F(KeyboardUseClipboard, SharesTheUserDisplaysClipboard) {
    // Pairing takes a first display; keyboard use comes after.
    auto pairing = client({"--seconds", "1"});
    // The pairing client has to be gone before the next one starts, as both use the same keys
    // folder.
    ASSERT_EQ(pairing->wait(30), 0) << pairing->output() << host_->output();
    const auto out = folder_ / "out";
    auto watcher = client({"--display", "2", "--seconds", "8", "--clipboard-send", "typed on the phone", "--clipboard-out",
                           out.string()});
    ASSERT_TRUE(host_->waitForOutput("clipboard: shared with this client", 30)) << host_->output();
    ASSERT_TRUE(waitFor([&] { return xclipPaste(user_, "UTF8_STRING", "clipboard", 3) == bytesOf("typed on the phone"); }, 10))
        << host_->output();
    XClipCopy copy(user_, bytesOf("copied on the computer"));
    ASSERT_TRUE(waitFor([&] { return fs::exists(out / "text-1.txt"); }, 10)) << watcher->output() << host_->output();
    // Being text-1, the computer's copy is the first text the client got; its own text did not
    // come back before it.
    EXPECT_EQ(tessary_test::readText(out / "text-1.txt"), "copied on the computer");
    EXPECT_EQ(watcher->wait(30), 0) << watcher->output();
}

// About 295 kB and about 560 bytes of PNG, as the two copies of the report.
TEST_F(ClipboardEndToEnd, ALargePicturePutByXclipReachesTheClient) { pictureFromXclipReachesTheClient(280, 262); }
TEST_F(ClipboardEndToEnd, ASmallPicturePutByXclipReachesTheClient) { pictureFromXclipReachesTheClient(10, 10); }

}  // namespace
