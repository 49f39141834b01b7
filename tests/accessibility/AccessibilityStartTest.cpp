// Reaching the accessibility bus of a private session bus after another part
// of the host already spoke to the system bus: the bus library learns the
// well-known buses' addresses once, at its first such call, so a session bus
// started later must still be the one the accessibility library finds. Each
// case runs in a process of its own, since the library connects once per
// process and a failure there ends the process.

#include "Platform/Desktop/Accessibility.hpp"
#include "Platform/Desktop/Power.hpp"
#include "Platform/System/SessionBus.hpp"
#include "tests/support/ScratchFolder.hpp"
#include "tests/support/Shell.hpp"
#include "tests/support/XvfbServer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

bool installed(const char* path) { return ::access(path, X_OK) == 0; }

// In the child process: nothing of the developer's own session is reachable.
void privateEnvironment(const std::filesystem::path& runtime, const std::string& systemBus) {
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"})
        ::unsetenv(name);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", systemBus.c_str(), 1);
}

TEST(AccessibilityStart, ABusStartedAfterTheSystemBusWasAskedIsReachedAndTheProcessLives) {
    if (!installed("/usr/bin/dbus-daemon") || !installed("/usr/libexec/at-spi-bus-launcher"))
        GTEST_SKIP() << "not installed: dbus-daemon or at-spi-bus-launcher";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit([] {
                    tessary_test::ScratchFolder runtime;
                    // No system bus listens there: asking is what counts.
                    privateEnvironment(runtime.path(), "unix:path=" + (runtime / "system-bus").string());
                    // The keep-awake tick asks the login manager first...
                    platform::LinuxPowerAssertions power({}, {});
                    (void)power.create(platform::PowerAssertionType::preventUserIdleSystemSleep, "test");
                    // ...then a session's display brings up the private bus...
                    std::string note;
                    if (!platform::SessionBus::ensure(note)) return 3;
                    // ...and its menus and focus reach for the accessibility bus.
                    const auto bus = platform::openAccessibilityBus("");
                    const int status = bus && bus->isTrusted() ? 0 : 4;
                    platform::SessionBus::end();
                    return status;
                }()),
                ::testing::ExitedWithCode(0), "");
}

// The host runs on the user's display; the accessibility bus its private
// session bus starts must not leave its address there (a root-window
// property other apps would pick up, stale once the host is gone).
TEST(AccessibilityStart, ThePrivateBussAccessibilityBusStaysOffTheUsersDisplay) {
    if (!installed("/usr/bin/dbus-daemon") || !installed("/usr/libexec/at-spi-bus-launcher") ||
        !installed("/usr/bin/Xvfb") || !installed("/usr/bin/xprop"))
        GTEST_SKIP() << "not installed: dbus-daemon, at-spi-bus-launcher, Xvfb or xprop";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit([] {
                    // Made and ended in the child, which exits without unwinding.
                    tessary_test::XvfbServer users(640, 480);
                    if (users.display().empty()) return 2;
                    tessary_test::ScratchFolder runtime;
                    privateEnvironment(runtime.path(), "unix:path=" + (runtime / "system-bus").string());
                    ::setenv("DISPLAY", users.display().c_str(), 1);
                    std::string note;
                    if (!platform::SessionBus::ensure(note)) return 3;
                    const auto bus = platform::openAccessibilityBus("");
                    int status = bus && bus->isTrusted() ? 0 : 4;
                    std::string property;
                    tessary_test::runShell("xprop -display " + users.display() + " -root AT_SPI_BUS", &property);
                    if (property.find("AT_SPI_BUS(STRING)") != std::string::npos) status = 5;
                    platform::SessionBus::end();
                    return status;
                }()),
                ::testing::ExitedWithCode(0), "");
}

}  // namespace
