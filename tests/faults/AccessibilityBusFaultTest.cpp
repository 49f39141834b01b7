// The real host reading the menus of a window on its client's display through
// a private accessibility bus, which is killed mid-session and started again:
// while it is gone a menu request is answered with no app in front (not as a
// missing permission), the host and its session live on, and the window's
// menus are read again once a new bus runs.

#include "tests/faults/Occurrences.hpp"
#include "tests/support/AccessibleDesktop.hpp"
#include "tests/support/FreePort.hpp"
#include "tests/support/HostProcess.hpp"
#include "tests/support/ProcessTree.hpp"
#include "tests/support/ScratchFolder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <thread>

namespace {

using tessary_test::HostProcess;
using namespace std::chrono_literals;

TEST(AccessibilityBusFault, KilledMidSessionMenusAreStillAnsweredAndTheHostLives) {
    tessary_test::AccessibleDesktop desktop;
    if (!desktop.missing().empty()) GTEST_SKIP() << "not installed: " << desktop.missing();
    ASSERT_EQ(desktop.error(), "");
    tessary_test::ScratchFolder folder;
    const auto registry = folder / "displays";
    std::filesystem::create_directories(registry);
    unsetenv("TESSARY_DISPLAY_BACKEND");
    const std::string port = tessary_test::freeUdpPort();
    const auto home = folder / "home";
    HostProcess host({"--store-dir", (folder / "store").string(), "--port", port}, home,
                     {{"TESSARY_DISPLAY_REGISTRY", registry.string()}, {"DISPLAY", desktop.display()}});
    ASSERT_TRUE(host.waitForOutput("listening on UDP " + port, 20)) << host.output();
    std::string said;
    const auto link = tessary_test::pairingLink(folder / "store", home, &said);
    ASSERT_TRUE(link) << said;
    auto client = [&](std::vector<std::string> extra) {
        std::vector<std::string> arguments = {"--host", "127.0.0.1", "--port", port, "--keys", (folder / "keys").string(),
                                              "--size", "640x360", "--fps", "30"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return std::make_unique<HostProcess>(arguments, home, std::map<std::string, std::string>{},
                                             tessary_test::hostExecutable().parent_path() / "tessary-test-client");
    };
    // A session on a display of the host's own, which the fault must not touch.
    auto keeper = client({"--link", *link, "--seconds", "60"});
    ASSERT_TRUE(host.waitForOutput("capture started", 30)) << host.output();
    // The window on the desktop's own display, whose menus keyboard-use
    // sessions (one for each request) read.
    ASSERT_TRUE(desktop.startWindow()) << desktop.error();
    const auto ask = [&] {
        auto asking = client({"--display", "2", "--seconds", "3", "--menus"});
        EXPECT_EQ(asking->wait(30), 0) << asking->output();
        return asking->output();
    };
    const std::string first = ask();
    host.waitForOutput("\x01", 0.5);
    ASSERT_NE(first.find("menus of \"Menu Test\""), std::string::npos) << first << host.output();

    desktop.killBus();
    const std::string gone = ask();
    EXPECT_NE(gone.find("menu problem: No app is in front on the Mac."), std::string::npos) << gone;
    ASSERT_TRUE(tessary_test::alive(host.pid())) << host.output();

    // An app that lost its bus stays off the new one (its toolkit binds
    // once): the window started again registers there, and the host, bound
    // anew, reads its menus within a few requests.
    ASSERT_TRUE(desktop.startBus()) << desktop.error();
    ASSERT_TRUE(desktop.startWindow()) << desktop.error();
    std::string back;
    for (int tries = 0; tries < 10 && back.find("menus of \"Menu Test\"") == std::string::npos; ++tries) {
        if (tries > 0) std::this_thread::sleep_for(1s);
        back = ask();
    }
    EXPECT_NE(back.find("menus of \"Menu Test\""), std::string::npos) << back << host.output();

    ASSERT_TRUE(tessary_test::alive(keeper->pid())) << keeper->output();
    keeper->sendSignal(SIGTERM);
    keeper->wait(10);
    EXPECT_EQ(keeper->output().find("frames=0 "), std::string::npos) << keeper->output();
    host.sendSignal(SIGTERM);
    EXPECT_EQ(host.wait(20), 0) << host.output();
    EXPECT_EQ(tessary_test::occurrences(host.output(), "WARNING"), 0) << host.output();
    EXPECT_EQ(tessary_test::processesWithEnvironment("TESSARY_DISPLAY_REGISTRY=" + registry.string()), 0);
}

}  // namespace
