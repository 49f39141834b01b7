// The real host and the scripted client: a first display runs a desktop, an
// app chosen by the client starts on it, and the client lists the apps and
// windows of that display with icons and previews.

#include "tests/support/ProcessTree.hpp"
#include "tests/support/WaitUntil.hpp"
// The host and client fixture of the display tests (it brings Xlib's macros,
// so it comes after the headers they would clash with).
#include "tests/e2e-display/DisplaySessionFixture.hpp"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class DesktopEndToEnd : public tessary_test::DisplaySessionEndToEnd {
protected:
    void SetUp() override {
        if (std::system("command -v openbox >/dev/null 2>&1") != 0) GTEST_SKIP() << "openbox is not installed";
        DisplaySessionEndToEnd::SetUp();
        // The host's user has one app of the test installed.
        fs::create_directories(home() / "data/applications");
        std::ofstream(home() / "data/applications/org.tessary.Alpha.desktop")
            << "[Desktop Entry]\nType=Application\nName=Alpha\nStartupWMClass=Alpha\nExec=" << TESSARY_TEST_APP
            << " Alpha \"Alpha window\" 400x300 ff0000\n";
    }

    std::string runClient(const std::string& port, std::vector<std::string> extra) {
        auto run = client(port, std::move(extra));
        EXPECT_EQ(run->wait(30), 0) << run->output();
        return run->output();
    }
};

TEST_F(DesktopEndToEnd, TheClientStartsAnAppOnItsDisplayAndListsItsAppsAndWindows) {
    const std::string port = tessary_test::freeUdpPort();
    const std::string link = startHost(port);

    // The display of a first-display session runs its window manager while
    // the session lasts.
    std::vector<tessary_test::ProcessInfo> desktop;
    std::thread watcher([&] {
        tessary_test::waitUntil(
            [&] {
                for (const auto& p : tessary_test::descendants(getpid()))
                    if (p.name == "openbox") desktop.push_back(p);
                return !desktop.empty();
            },
            std::chrono::seconds(20));
    });
    // One client chooses an app that does not run yet, then lists what is there.
    const auto saved = folder_ / "saved";
    const std::string said = runClient(port, {"--link", link, "--seconds", "5", "--choose-app", "org.tessary.Alpha.desktop",
                                              "--apps", "--windows", "--save", saved.string()});
    watcher.join();
    EXPECT_EQ(desktop.size(), 1u) << "no window manager ran on the session's display";
    EXPECT_TRUE(host_->waitForOutput("apps: brought org.tessary.Alpha to the front", 10)) << host_->output();
    EXPECT_NE(said.find("front app \"Alpha\""), std::string::npos) << "the started app in front is told\n" << said;
    EXPECT_NE(said.find("app org.tessary.Alpha.desktop \"Alpha\" running"), std::string::npos) << said;
    std::smatch window;
    ASSERT_TRUE(std::regex_search(said, window, std::regex(R"(window (\d+) "Alpha" "Alpha window" \d+x\d+)"))) << said;
    const auto preview = saved / ("preview-" + window[1].str() + ".jpg");
    ASSERT_TRUE(fs::exists(preview)) << said;
    EXPECT_EQ(std::system(("djpeg -outfile /dev/null '" + preview.string() + "'").c_str()), 0) << "no JPEG";

    host_->sendSignal(SIGTERM);
    EXPECT_EQ(host_->wait(20), 0) << host_->output();
    EXPECT_TRUE(platform::DisplayRegistry::online().empty());
    // The session's desktop went with its display.
    for (const auto& p : desktop) EXPECT_FALSE(tessary_test::alive(p.pid)) << p.name << " outlived the host";
}

// One run starts an app, waits for its window and clicks and types into it.
TEST_F(DesktopEndToEnd, InputAfterTheChosenAppReachesItsWindow) {
    const auto record = folder_ / "typed.txt";
    // Larger than the display: the window manager fits it to the screen, so
    // the click lands in it wherever it is placed.
    std::ofstream(home() / "data/applications/org.tessary.Beta.desktop")
        << "[Desktop Entry]\nType=Application\nName=Beta\nStartupWMClass=Beta\nExec=" << TESSARY_TEST_APP
        << " Beta \"Beta window\" 4000x4000 00ff00 1 " << record.string() << "\n";
    const std::string port = tessary_test::freeUdpPort();
    const std::string link = startHost(port);
    const std::string said = runClient(port, {"--link", link, "--seconds", "10", "--choose-app",
                                              "org.tessary.Beta.desktop", "--after-app", "--click", "0.5,0.5",
                                              "--type", "tessary"});
    EXPECT_NE(said.find("acting once \"Beta\" is in front"), std::string::npos) << said;
    EXPECT_NE(said.find("input sent once the chosen app was in front"), std::string::npos) << said;
    // The click and the text take separate ways into the display, so they
    // may interleave.
    std::string typed, clicks;
    tessary_test::waitUntil(
        [&] {
            std::ifstream in(record);
            typed.assign(std::istreambuf_iterator<char>(in), {});
            clicks.clear();
            for (std::size_t at; (at = typed.find("[click]")) != std::string::npos; typed.erase(at, 7)) clicks += "c";
            return typed == "tessary" && clicks == "c";
        },
        std::chrono::seconds(5));
    EXPECT_EQ(typed, "tessary") << said;
    EXPECT_EQ(clicks, "c") << said;
    host_->sendSignal(SIGTERM);
    EXPECT_EQ(host_->wait(20), 0) << host_->output();
}

}  // namespace
