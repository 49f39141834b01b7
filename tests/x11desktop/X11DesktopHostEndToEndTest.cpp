// The real host on the user's X11 desktop (an Xorg server of the test's own
// with openbox) when the user asked for it: it says so at start, a client's
// session gets a RandR monitor of the planned size beside the user's screen,
// a window moved there reaches the client's video and the client's click
// lands in it; the screen is as before once the session ends, and also once a
// killed host's successor started.

#include "Platform/Desktop/DesktopSession.hpp"
#include "tests/support/DecodedVideo.hpp"
#include "tests/support/FreePort.hpp"
#include "tests/support/HostProcess.hpp"
#include "tests/support/ScratchFolder.hpp"
#include "tests/support/Shell.hpp"
#include "tests/support/WaitUntil.hpp"
#include "tests/support/XorgDummyServer.hpp"

#include <gtest/gtest.h>
// After the test framework, whose names the X headers' macros would take.
#include "tests/support/XRecordingWindow.hpp"

#include <csignal>
#include <cstdlib>
#include <thread>

namespace tessary_test {
namespace {

using namespace std::chrono_literals;

constexpr int userWidth = 1920, userHeight = 1080;
constexpr int pictureWidth = 640, pictureHeight = 360;
// The display plan of such a client: drawn at 2x on at least 1024 pixels.
constexpr int monitorWidth = 1822, monitorHeight = 1024;

std::string shell(const std::string& command) {
    std::string out;
    runShell(command, &out);
    return out;
}

TEST(X11DesktopHostEndToEnd, AClientWorksInTheUsersOwnDesktop) {
    if (std::system("command -v openbox xrandr xdotool ffmpeg >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "openbox, xrandr, xdotool or ffmpeg is not installed";
    XorgDummyServer xorg(userWidth, userHeight);
    if (!xorg.missing().empty()) GTEST_SKIP() << xorg.missing();
    const std::string display = xorg.display();
    ASSERT_FALSE(display.empty()) << xorg.error();
    ScratchFolder folder;
    const auto home = folder / "home";
    std::filesystem::create_directories(home / "config" / "Merisk");
    writeText(home / "config" / "Merisk" / "defaults.json", R"({"virtualDisplays": "desktop"})");
    std::unique_ptr<platform::DesktopSession> openbox;
    {
        // No ~/.xsession in that home: the window manager is openbox.
        const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
        setenv("HOME", home.c_str(), 1);
        std::string problem;
        openbox = platform::DesktopSession::start(display, "", 1, problem);
        setenv("HOME", savedHome.c_str(), 1);
        ASSERT_TRUE(openbox) << problem;
    }
    const auto monitors = [&] { return shell("DISPLAY=" + display + " xrandr --listmonitors"); };
    const auto screen = [&] { return shell("DISPLAY=" + display + " xrandr | head -n 1"); };
    const std::string monitorsBefore = monitors(), screenBefore = screen();
    ASSERT_NE(monitorsBefore.find("Monitors: 1"), std::string::npos) << monitorsBefore;

    const auto store = (folder / "store").string();
    const std::string port = freeUdpPort();
    const std::map<std::string, std::string> environment = {
        {"DISPLAY", display},
        {"XDG_RUNTIME_DIR", (folder / "runtime").string()},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder / "no-session-bus").string()},
        {"PULSE_SERVER", "unix:" + (folder / "no-sound-server").string()},
        {"TESSARY_DISPLAY_REGISTRY", (folder / "displays").string()}};
    std::filesystem::create_directories(folder / "runtime");
    std::filesystem::permissions(folder / "runtime", std::filesystem::perms::owner_all);
    const auto startHost = [&] {
        auto host = std::make_unique<HostProcess>(std::vector<std::string>{"--store-dir", store, "--port", port}, home,
                                                  environment);
        EXPECT_TRUE(host->waitForOutput("listening on UDP " + port, 20)) << host->output();
        return host;
    };
    auto host = startHost();
    EXPECT_NE(host->output().find("desktop: sessions get monitors beside this X11 desktop's screens"), std::string::npos)
        << host->output();
    std::string said;
    const auto link = pairingLink(store, home, &said);
    ASSERT_TRUE(link) << said;

    const auto client = [&](std::vector<std::string> extra) {
        std::vector<std::string> arguments = {"--host", "127.0.0.1", "--port", port, "--keys", (folder / "keys").string(),
                                              "--size", std::to_string(pictureWidth) + "x" + std::to_string(pictureHeight),
                                              "--fps", "30"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return std::make_unique<HostProcess>(arguments, home, std::map<std::string, std::string>{},
                                             hostExecutable().parent_path() / "tessary-test-client");
    };
    auto watcher = client({"--link", *link, "--seconds", "10"});
    ASSERT_TRUE(host->waitForOutput("capture started", 30)) << host->output();

    // A monitor of the planned size right of the user's screen.
    const std::string during = monitors();
    EXPECT_NE(during.find("Monitors: 2"), std::string::npos) << during;
    EXPECT_NE(during.find(" " + std::to_string(monitorWidth) + "/"), std::string::npos) << during;
    EXPECT_NE(during.find("x" + std::to_string(monitorHeight) + "/"), std::string::npos) << during;
    EXPECT_NE(during.find("+" + std::to_string(userWidth) + "+0"), std::string::npos) << during;

    // A blue window moved onto it, covering its middle.
    constexpr unsigned windowWidth = 800, windowHeight = 500;
    XRecordingWindow window(display, 0x0000ff, windowWidth, windowHeight);
    ASSERT_TRUE(window.ready());
    ASSERT_TRUE(waitUntil([&] { return window.place().has_value(); }, 5s));
    runShell("DISPLAY=" + display + " xdotool windowmove " + std::to_string(window.id()) + " " +
             std::to_string(userWidth + 500) + " 250");
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto at = window.place();
            return at && at->first >= userWidth && at->first + static_cast<int>(windowWidth) <= userWidth + monitorWidth;
        },
        5s))
        << "the window did not reach the monitor";
    const auto at = *window.place();
    const int centreX = at.first - userWidth + static_cast<int>(windowWidth) / 2;
    const int centreY = at.second + static_cast<int>(windowHeight) / 2;
    std::this_thread::sleep_for(500ms);

    // The same device comes back into the running session and clicks the
    // window's middle.
    const auto video = folder / "video.bin";
    const auto fraction = [](int value, int whole) {
        return std::to_string(static_cast<double>(value) / whole);
    };
    auto clicker = client({"--seconds", "4", "--click", fraction(centreX, monitorWidth) + "," + fraction(centreY, monitorHeight),
                           "--video-out", video.string()});
    EXPECT_EQ(clicker->wait(30), 0) << clicker->output();
    const auto click = window.nextClick(5s);
    ASSERT_TRUE(click) << "no click reached the window\n" << host->output() << clicker->output();
    EXPECT_NEAR(click->first, userWidth + centreX, 2);
    EXPECT_NEAR(click->second, centreY, 2);

    // The client's video showed the window (left of the pointer, which is
    // drawn at the click), and the desktop around it.
    const int leftX = centreX - static_cast<int>(windowWidth) / 4;
    const auto chroma = [&](int x, int y) {
        return chromaOfLastPicture(video, folder.path(), pictureWidth, pictureHeight, x, y);
    };
    const auto inside = chroma(leftX * pictureWidth / monitorWidth, centreY * pictureHeight / monitorHeight);
    const auto outside = chroma(8, 8);
    ASSERT_TRUE(inside && outside) << clicker->output();
    EXPECT_GT(inside->first, 200) << "Cr " << inside->second;
    EXPECT_LT(outside->first, 160) << "Cr " << outside->second;

    // After the session, the screen is as it was.
    watcher->wait(30);
    ASSERT_TRUE(host->waitForOutput("session stopped", 20)) << host->output();
    EXPECT_TRUE(waitUntil([&] { return monitors() == monitorsBefore; }, 5s)) << monitors();
    EXPECT_EQ(screen(), screenBefore);

    // A host killed during a session leaves its monitor; the next start
    // takes it away.
    auto another = client({"--seconds", "20"});
    ASSERT_TRUE(waitUntil([&] { return monitors().find("Monitors: 2") != std::string::npos; }, 30s))
        << monitors() << host->output();
    host->sendSignal(SIGKILL);
    EXPECT_EQ(host->wait(10), 128 + SIGKILL);
    another.reset();
    EXPECT_NE(monitors().find("Monitors: 2"), std::string::npos) << monitors();
    EXPECT_NE(screen(), screenBefore);
    host = startHost();
    EXPECT_NE(host->output().find("X11 desktop: put back the X screen of " + display), std::string::npos)
        << host->output();
    EXPECT_EQ(monitors(), monitorsBefore);
    EXPECT_EQ(screen(), screenBefore);
    host->sendSignal(SIGTERM);
    EXPECT_EQ(host->wait(10), 0) << host->output();
    EXPECT_EQ(monitors(), monitorsBefore);
}

}  // namespace
}  // namespace tessary_test
