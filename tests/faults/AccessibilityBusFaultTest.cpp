// The real host reading the menus of a window on its client's display through
// a private accessibility bus, which is killed mid-session and started again:
// while it is gone a menu request is still answered, the host and its
// session live on, and requests are answered again once a new bus runs.

#include "Platform/Display/DisplayRegistry.hpp"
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

std::optional<platform::DisplayDescription> waitForDisplay(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto id : platform::DisplayRegistry::online())
            if (auto shown = platform::DisplayRegistry::describe(id); shown && !shown->xDisplay.empty()) return shown;
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

TEST(AccessibilityBusFault, KilledMidSessionMenusAreStillAnsweredAndTheHostLives) {
    tessary_test::AccessibleDesktop desktop;
    if (!desktop.missing().empty()) GTEST_SKIP() << "not installed: " << desktop.missing();
    ASSERT_EQ(desktop.error(), "");
    tessary_test::ScratchFolder folder;
    const auto registry = folder / "displays";
    std::filesystem::create_directories(registry);
    setenv("TESSARY_DISPLAY_REGISTRY", registry.c_str(), 1);
    unsetenv("TESSARY_DISPLAY_BACKEND");
    const std::string port = tessary_test::freeUdpPort();
    const auto home = folder / "home";
    HostProcess host({"--store-dir", (folder / "store").string(), "--port", port}, home,
                     {{"TESSARY_DISPLAY_REGISTRY", registry.string()}});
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
    auto keeper = client({"--link", *link, "--seconds", "60"});
    ASSERT_TRUE(host.waitForOutput("capture started", 30)) << host.output();
    const auto shown = waitForDisplay(10);
    ASSERT_TRUE(shown) << host.output();
    // The window and its window manager are the test's, not the host's.
    unsetenv("TESSARY_DISPLAY_REGISTRY");
    ASSERT_TRUE(desktop.startWindow(shown->xDisplay, shown->authFile)) << desktop.error();
    const auto ask = [&] {
        auto asking = client({"--seconds", "3", "--menus"});
        EXPECT_EQ(asking->wait(30), 0) << asking->output();
        return asking->output();
    };
    ASSERT_NE(ask().find("menus of \"Menu Test\""), std::string::npos) << host.output();

    desktop.killBus();
    const std::string gone = ask();
    // Answered, not left waiting: the bus that is gone reads as no
    // accessibility at all.
    EXPECT_NE(gone.find("menu problem: "), std::string::npos) << gone;
    ASSERT_TRUE(tessary_test::alive(host.pid())) << host.output();

    ASSERT_TRUE(desktop.startBus()) << desktop.error();
    std::this_thread::sleep_for(2s);  // the launcher takes its name on the session bus
    // Still answered once a new bus runs; the host's bus library stays with
    // the one it first reached, so the answer does not say more yet.
    const std::string back = ask();
    EXPECT_NE(back.find("message menuReply"), std::string::npos) << back;

    keeper->sendSignal(SIGTERM);
    keeper->wait(10);
    host.sendSignal(SIGTERM);
    EXPECT_EQ(host.wait(20), 0) << host.output();
    EXPECT_EQ(tessary_test::occurrences(host.output(), "WARNING"), 0) << host.output();
    EXPECT_EQ(tessary_test::processesWithEnvironment("TESSARY_DISPLAY_REGISTRY=" + registry.string()), 0);
}

}  // namespace
