// The live probes against private X servers: a key posted into the test's
// window, a test display resized, the menu bar of a display with a top panel
// read and written to a file, and a GTK window's menus listed and pressed.

#include "Platform/Display/DisplayRegistry.hpp"
#include "tests/support/AccessibleDesktop.hpp"
#include "tests/support/HostProcess.hpp"
#include "tests/support/ScratchFolder.hpp"
#include "tests/support/XvfbServer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

// Xlib's macros after every C++ header they would clash with.
#include "Platform/Display/DisplayX11.hpp"
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using tessary_test::runHost;

class LiveProbes : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(registry());
        setenv("TESSARY_DISPLAY_REGISTRY", registry().c_str(), 1);
    }
    void TearDown() override {
        if (x_) XCloseDisplay(x_);
        unsetenv("TESSARY_DISPLAY_REGISTRY");
    }
    std::filesystem::path registry() const { return home / "displays"; }
    std::vector<std::string> withStore(std::vector<std::string> words) const {
        words.push_back("--store-dir");
        words.push_back((home / "store").string());
        return words;
    }
    int run(const std::vector<std::string>& words, std::string& output, std::map<std::string, std::string> environment = {}) {
        environment["TESSARY_DISPLAY_REGISTRY"] = registry().string();
        return runHost(withStore(words), home.path(), &output, 60, environment);
    }
    // A private X server of the test's, and the test's connection to it.
    const tessary_test::XvfbServer& startServer() { return server_.emplace(640, 480); }
    ::Display* open(const tessary_test::XvfbServer& server) {
        x_ = XOpenDisplay(server.display().c_str());
        return x_;
    }
    tessary_test::ScratchFolder home;
    std::optional<tessary_test::XvfbServer> server_;
    ::Display* x_ = nullptr;
};

TEST_F(LiveProbes, PressPostsItsKeyIntoTheFocusedWindow) {
    const auto& server = startServer();
    if (server.display().empty()) GTEST_SKIP() << server.error();
    ASSERT_TRUE(open(server));
    const Window recorder = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, 200, 100, 0, 0, 0xFFFFFF);
    XSelectInput(x_, recorder, KeyPressMask);
    XMapRaised(x_, recorder);
    XSync(x_, False);
    XSetInputFocus(x_, recorder, RevertToParent, CurrentTime);
    XSync(x_, False);

    std::string output;
    ASSERT_EQ(run({"--press", "escape"}, output, {{"DISPLAY", server.display()}}), 0) << output;
    EXPECT_NE(output.find("pressed escape\n"), std::string::npos) << output;
    bool escaped = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!escaped && std::chrono::steady_clock::now() < until) {
        while (XPending(x_) > 0) {
            XEvent event;
            XNextEvent(x_, &event);
            if (event.type == KeyPress && XLookupKeysym(&event.xkey, 0) == XK_Escape) escaped = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(escaped);

    // An unknown name is a usage error before anything is posted.
    EXPECT_EQ(run({"--press", "launchpad"}, output, {{"DISPLAY", server.display()}}), 1);
    EXPECT_NE(output.find("usage: --press app-expose|escape|mission-control|next-space|previous-space|spotlight\n"),
              std::string::npos)
        << output;
}

// The X server of a virtual display cannot change its size: every other size
// is refused, the same size is taken, and the test fails as the probe says.
TEST_F(LiveProbes, ResizeTestDescribesEverySizeAndRemovesTheDisplay) {
    std::string output;
    EXPECT_EQ(run({"--resize-test"}, output), 3) << output;
    EXPECT_TRUE(std::regex_search(output, std::regex(R"(created 2852x2006: id (\d+) \(was \1\), mode 2852x2006 px = )"
                                                     R"(1426x1003 pt, frame 0,0 1426x1003, displays online: 1\n)")))
        << output;
    EXPECT_TRUE(std::regex_search(output, std::regex(R"(resize to 1146x2034: REFUSED \(2x reported: true\) in -?\d+ ms: )")))
        << output;
    EXPECT_TRUE(std::regex_search(output, std::regex(R"(resize to 2852x2006: ok \(2x reported: true\) in -?\d+ ms: )")))
        << output;
    EXPECT_NE(output.find("removed: true\n"), std::string::npos) << output;
    EXPECT_TRUE(platform::DisplayRegistry::online().empty());
}

TEST_F(LiveProbes, MenubarProbeWritesEachDisplaysPanel) {
    const auto& server = startServer();
    if (server.display().empty()) GTEST_SKIP() << server.error();
    auto entry = platform::DisplayRegistry::claimFree(700);
    ASSERT_TRUE(entry);
    platform::DisplayDescription description;
    description.id = entry->id();
    description.pixelWidth = 640;
    description.pixelHeight = 480;
    description.pointWidth = 640;
    description.pointHeight = 480;
    description.xDisplay = server.display();
    description.owner = getpid();
    ASSERT_TRUE(entry->publish(description));

    ASSERT_TRUE(open(server));
    const Window panel = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, 640, 24, 0, 0, 0x202020);
    const long dock = static_cast<long>(XInternAtom(x_, "_NET_WM_WINDOW_TYPE_DOCK", False));
    XChangeProperty(x_, panel, XInternAtom(x_, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&dock), 1);
    const long strut[4] = {0, 0, 24, 0};
    XChangeProperty(x_, panel, XInternAtom(x_, "_NET_WM_STRUT", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(strut), 4);
    for (const auto& [x, width] : {std::pair{0, 50}, {50, 30}, {600, 20}, {620, 20}}) {
        const Window item = XCreateSimpleWindow(x_, panel, x, 0, static_cast<unsigned>(width), 24, 0, 0, 0xFFFFFF);
        XMapWindow(x_, item);
    }
    XMapRaised(x_, panel);
    XSync(x_, False);

    const auto file = home / "bars.txt";
    std::string output;
    ASSERT_EQ(run({"--menubar-probe", file.string()}, output), 0) << output;
    std::ifstream in(file);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(std::regex_match(written, std::regex("accessibility: true\ndisplay " + std::to_string(entry->id()) +
                                                     R"( \(0\.0, 0\.0, 640\.0, 480\.0\): bar 24 pt, menus to 80, )"
                                                     R"(icons from 600, of 640 \(\d+ ms\))")))
        << written;

    // A file that cannot be written is a failure, not a silent success.
    EXPECT_EQ(run({"--menubar-probe", (home / "missing" / "bars.txt").string()}, output), 1) << output;
    EXPECT_NE(output.find("could not write the menu bars: "), std::string::npos) << output;
}

TEST_F(LiveProbes, PointerShapeReadsTheDisplaysPointerAndWritesItsPicture) {
    const auto& server = startServer();
    if (server.display().empty()) GTEST_SKIP() << server.error();
    const std::map<std::string, std::string> onServer{{"DISPLAY", server.display()}};
    const auto file = home / "pointer.png";
    std::string output;
    ASSERT_EQ(run({"--pointer-shape", file.string()}, output, onServer), 0) << output;
    EXPECT_TRUE(std::regex_search(output, std::regex(R"(\npointer: \d+\.\d+x\d+\.\d+ pt, hot spot \d+\.\d+,\d+\.\d+, )"
                                                     R"(picture (\d+) bytes, valid: true, fits one message: true\n)")))
        << output;
    EXPECT_GT(std::filesystem::file_size(file), 8u);

    // Another switch after it is no file, and is not run.
    std::filesystem::remove(file);
    ASSERT_EQ(run({"--pointer-shape", "--menus"}, output, onServer), 0) << output;
    EXPECT_NE(output.find("pointer: "), std::string::npos) << output;
    EXPECT_EQ(output.find("app: "), std::string::npos) << output;

    // A picture that cannot be written is a failure.
    EXPECT_EQ(run({"--pointer-shape", (home / "missing" / "p.png").string()}, output, onServer), 1) << output;
    EXPECT_NE(output.find("could not write the pointer's picture: "), std::string::npos) << output;
}

// The menus of a GTK window on a desktop of the test's, read and pressed
// through its private accessibility bus.
TEST_F(LiveProbes, MenusAreListedAndChosenOnTheUsersDisplay) {
    tessary_test::AccessibleDesktop desktop;
    if (!desktop.missing().empty()) GTEST_SKIP() << "not installed: " << desktop.missing();
    ASSERT_EQ(desktop.error(), "");
    const std::map<std::string, std::string> onDesktop{{"DISPLAY", desktop.display()}};
    std::string output;

    // Without any bus the menus cannot be read: the reply's problem, status 3.
    const std::map<std::string, std::string> noBus{
        {"DISPLAY", ""}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-bus").string()}};
    EXPECT_EQ(run({"--menus"}, output, noBus), 3) << output;
    EXPECT_NE(output.find("\napp:   problem: Tessary Host needs the Accessibility permission on the Mac to read menus.\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(run({"--menu-choose", "File"}, output, noBus), 3) << output;
    EXPECT_NE(output.find("\nnot found: File in \n"), std::string::npos) << output;

    // No app in front yet: the reply's problem, status 3.
    EXPECT_EQ(run({"--menus"}, output, onDesktop), 3) << output;
    EXPECT_NE(output.find("\napp:   problem: No app is in front on the Mac.\n"), std::string::npos) << output;

    ASSERT_TRUE(desktop.startWindow()) << desktop.error();
    ASSERT_EQ(run({"--menus", "--delay", "0"}, output, onDesktop), 0) << output;
    EXPECT_NE(output.find("\napp: Menu Test\n"
                          "  File (5): New [\u2303N] | Save As\u2026 [\u2303\u21E7S] | \u2014 | Export \u25B8 | Quit [\u2303Q]\n"
                          "  View (3): Word Wrap | Zoom In | About\n"),
              std::string::npos)
        << output;

    ASSERT_EQ(run({"--menu-choose", "File>Export>PDF"}, output, onDesktop), 0) << output;
    EXPECT_NE(output.find("\nstale title refused: true \u00B7 item chosen: true\n"), std::string::npos) << output;
    EXPECT_EQ(desktop.nextLine(std::chrono::milliseconds(5000)), "CHOSEN PDF");

    // Titles match whole and in their own case.
    EXPECT_EQ(run({"--menu-choose", "File>export"}, output, onDesktop), 3) << output;
    EXPECT_NE(output.find("\nnot found: export in Menu Test\n"), std::string::npos) << output;

    // A path without titles presses the menu bar itself, which is no item.
    EXPECT_EQ(run({"--menu-choose", ">>"}, output, onDesktop), 3) << output;
    EXPECT_NE(output.find("\nstale title refused: true \u00B7 item chosen: false\n"), std::string::npos) << output;
    EXPECT_EQ(desktop.nextLine(std::chrono::milliseconds(300)), std::nullopt);
}

}  // namespace
