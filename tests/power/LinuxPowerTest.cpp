// The Linux power backend against real peers: the screen saver of an X server
// of the test's own, and a fake login manager on a private system bus.

#include <gtest/gtest.h>

#include "Platform/Desktop/Power.hpp"
#include "Platform/Desktop/Gnome/GnomeIdleInhibitor.hpp"
#include "tests/support/WaitUntil.hpp"
#include "tests/support/PrivateBus.hpp"
#include "tests/support/ScratchFolder.hpp"
#include "tests/support/XvfbServer.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>
#include "tests/support/ScreenSaverObserver.hpp"

#include <chrono>
#include <mutex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::LinuxPowerAssertions;
using platform::PowerAssertionType;

using tessary_test::ScreenSaverObserver;

TEST(LinuxPower, TheDisplayAssertionKeepsTheScreenSaverOfEveryListedDisplayOffUntilReleased) {
    tessary_test::XvfbServer own(320, 240), virtualDisplay(320, 240);
    ASSERT_FALSE(own.display().empty()) << own.error();
    ASSERT_FALSE(virtualDisplay.display().empty()) << virtualDisplay.error();
    ScreenSaverObserver ownUser(own.display()), virtualUser(virtualDisplay.display());
    ASSERT_TRUE(ownUser.ok() && virtualUser.ok());
    const bool hasDpms = ownUser.dpmsEnabled().has_value();
    if (hasDpms) ownUser.enableDpms();

    std::vector<LinuxPowerAssertions::XTarget> targets = {{own.display(), {}}};
    std::vector<std::string> said;
    LinuxPowerAssertions power([&] { return targets; }, [&](std::string_view line) { said.emplace_back(line); });
    const auto id = power.create(PowerAssertionType::preventUserIdleDisplaySleep, "test");
    ASSERT_TRUE(id);
    // A display that comes up while held is reached at the next refresh.
    targets.push_back({virtualDisplay.display(), {}});
    power.refresh();
    ownUser.quickSaver();
    virtualUser.quickSaver();
    if (hasDpms) {
        EXPECT_EQ(ownUser.dpmsEnabled(), std::optional<bool>(false));
    }

    // Held: well past the saver's second of idleness, neither saver runs.
    EXPECT_FALSE(ownUser.saverComesOn(1.8));
    EXPECT_EQ(virtualUser.saverState(), ScreenSaverOff);

    power.release(*id);
    EXPECT_TRUE(ownUser.saverComesOn(3)) << "the screen saver stayed suspended after the release";
    EXPECT_TRUE(virtualUser.saverComesOn(3)) << "the screen saver stayed suspended after the release";
    if (hasDpms) {
        EXPECT_EQ(ownUser.dpmsEnabled(), std::optional<bool>(true));
    }
    EXPECT_TRUE(said.empty());
}

// DPMS is the X server's own setting: a host killed while it holds it off
// leaves it off, so the next start switches it on again from the record. The
// X servers here have no DPMS, so the setting lives in a file per display,
// which outlives the killed process as the server's setting would.
LinuxPowerAssertions::Dpms dpmsIn(const std::filesystem::path& folder) {
    auto file = [folder](const LinuxPowerAssertions::XTarget& target) { return folder / ("dpms" + target.display); };
    return {[file](const LinuxPowerAssertions::XTarget& target) -> std::optional<bool> {
                const std::string state = tessary_test::readText(file(target));
                if (state.empty()) return std::nullopt;
                return state == "on";
            },
            [file](const LinuxPowerAssertions::XTarget& target, bool on) {
                std::ofstream(file(target)) << (on ? "on" : "off");
            }};
}

TEST(LinuxPower, DpmsLeftOffByAKilledHostIsSwitchedOnAtTheNextStartAndARunningHostsIsLeftAlone) {
    tessary_test::XvfbServer killedOn(320, 240), runningOn(320, 240);
    ASSERT_FALSE(killedOn.display().empty()) << killedOn.error();
    ASSERT_FALSE(runningOn.display().empty()) << runningOn.error();
    tessary_test::ScratchFolder records, servers;
    const auto dpms = dpmsIn(servers.path());
    const LinuxPowerAssertions::XTarget killedTarget{killedOn.display(), {}}, runningTarget{runningOn.display(), {}};
    dpms.set(killedTarget, true);
    dpms.set(runningTarget, true);

    const pid_t child = ::fork();
    if (child == 0) {
        auto power = std::make_unique<LinuxPowerAssertions>(
            [&] { return std::vector<LinuxPowerAssertions::XTarget>{killedTarget}; }, LinuxPowerAssertions::Log{},
            records.path(), dpms);
        ::_exit(power->create(PowerAssertionType::preventUserIdleDisplaySleep, "test") ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(dpms.isOn(killedTarget), std::optional<bool>(false)) << "the killed host never switched DPMS off";

    std::vector<std::string> said;
    {
        LinuxPowerAssertions running([&] { return std::vector<LinuxPowerAssertions::XTarget>{runningTarget}; }, {},
                                     records.path(), dpms);
        ASSERT_TRUE(running.create(PowerAssertionType::preventUserIdleDisplaySleep, "test"));
        LinuxPowerAssertions::putBackLeftovers(
            records.path(), [&](std::string_view line) { said.emplace_back(line); }, false, dpms);
        EXPECT_EQ(dpms.isOn(killedTarget), std::optional<bool>(true));
        EXPECT_EQ(dpms.isOn(runningTarget), std::optional<bool>(false)) << "a running host's DPMS was switched on";
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(said[0].find(killedOn.display()), std::string::npos) << said[0];
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(records.path()), {}), 1);
    }
    // Given back and no longer recorded once released.
    EXPECT_EQ(dpms.isOn(runningTarget), std::optional<bool>(true));
    EXPECT_TRUE(std::filesystem::is_empty(records.path()));
}

TEST(LinuxPower, WithoutAnyDisplayTheDisplayAssertionIsNotTaken) {
    LinuxPowerAssertions power([] { return std::vector<LinuxPowerAssertions::XTarget>{{":7999", {}}}; }, {});
    EXPECT_FALSE(power.create(PowerAssertionType::preventUserIdleDisplaySleep, "test"));
}

}  // namespace

namespace {

// Points the backend's system (or session) bus at a bus of the test's own
// while alive.
class SystemBusAt {
public:
    explicit SystemBusAt(const std::string& address, const char* variable = "DBUS_SYSTEM_BUS_ADDRESS")
        : variable_(variable) {
        if (const char* was = std::getenv(variable_)) before_ = was;
        setenv(variable_, address.c_str(), 1);
    }
    ~SystemBusAt() {
        if (before_) setenv(variable_, before_->c_str(), 1);
        else unsetenv(variable_);
    }

private:
    const char* variable_;
    std::optional<std::string> before_;
};

TEST(LinuxPower, TheSystemAssertionIsASleepAndIdleInhibitorOfTheLoginManagerHeldUntilReleased) {
    tessary_test::PrivateBus bus;
    if (bus.address().empty()) GTEST_SKIP() << bus.error();
    tessary_test::FakeLoginManager logind(bus.address());
    ASSERT_TRUE(logind.ready()) << logind.output();
    SystemBusAt pointed(bus.address());

    std::vector<std::string> said;
    LinuxPowerAssertions power({}, [&](std::string_view line) { said.emplace_back(line); });
    const auto id = power.create(PowerAssertionType::preventUserIdleSystemSleep, "a client is connected");
    ASSERT_TRUE(id) << logind.output();
    EXPECT_TRUE(logind.waitForLine("taken|sleep:idle|Tessary Host|a client is connected|block", 5)) << logind.output();
    power.release(*id);
    EXPECT_TRUE(logind.waitForLine("released|a client is connected", 5)) << logind.output();
    EXPECT_TRUE(said.empty());
}

TEST(LinuxPower, WithNoLoginManagerOnTheBusOneLineSaysSoAndEachCallAsksAgain) {
    tessary_test::PrivateBus bus;
    if (bus.address().empty()) GTEST_SKIP() << bus.error();
    SystemBusAt pointed(bus.address());
    std::vector<std::string> said;
    LinuxPowerAssertions power({}, [&](std::string_view line) { said.emplace_back(line); });
    EXPECT_FALSE(power.create(PowerAssertionType::preventUserIdleSystemSleep, "x"));
    EXPECT_FALSE(power.create(PowerAssertionType::preventUserIdleSystemSleep, "x"));
    ASSERT_EQ(said.size(), 1u);
    EXPECT_TRUE(said[0].starts_with("awake: no login manager keeps this system from sleeping here (")) << said[0];

    // A login manager that comes up later is asked at the next call.
    tessary_test::FakeLoginManager logind(bus.address());
    ASSERT_TRUE(logind.ready()) << logind.output();
    const auto id = power.create(PowerAssertionType::preventUserIdleSystemSleep, "x");
    ASSERT_TRUE(id) << logind.output();
    EXPECT_TRUE(logind.waitForLine("taken|sleep:idle|Tessary Host|x|block", 5)) << logind.output();
    EXPECT_EQ(said.size(), 1u);
    power.release(*id);
}

TEST(LinuxPower, OnGnomeTheDisplayAssertionHoldsTheSessionManagersIdleInhibitorUntilReleasedOrItsHolderDies) {
    tessary_test::PrivateBus bus;
    if (bus.address().empty()) GTEST_SKIP() << bus.error();
    // The holder that dies is forked first, before this process has threads.
    // Closed on exec, so that only the holder has the pipe's ends.
    int go[2];
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::close(go[1]);
        char byte = 0;
        if (::read(go[0], &byte, 1) != 1) ::_exit(1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        auto hold = platform::gnome_idle::take("dies", {});
        // Held until the test lets it end, without letting go.
        if (::read(go[0], &byte, 1) < 0) ::_exit(1);
        ::_exit(hold ? 0 : 2);
    }
    ::close(go[0]);
    tessary_test::FakeSessionManager manager(bus.address());
    ASSERT_TRUE(manager.ready()) << manager.output();
    SystemBusAt pointed(bus.address(), "DBUS_SESSION_BUS_ADDRESS");

    std::vector<std::string> said;
    const auto log = [&](std::string_view line) { said.emplace_back(line); };
    LinuxPowerAssertions power({}, log, {}, LinuxPowerAssertions::x11Dpms(),
                               [log] { return platform::gnome_idle::take("a client is connected", log); });
    // Without any X display the desktop's own inhibitor is the assertion.
    const auto id = power.create(PowerAssertionType::preventUserIdleDisplaySleep, "test");
    ASSERT_TRUE(id);
    EXPECT_TRUE(manager.waitForLine("inhibit|Tessary Host|0|a client is connected|8|1", 5)) << manager.output();
    power.release(*id);
    EXPECT_TRUE(manager.waitForLine("uninhibit|1", 5)) << manager.output();
    // Released before the answer came: let go as soon as it does.
    const auto quick = power.create(PowerAssertionType::preventUserIdleDisplaySleep, "test");
    ASSERT_TRUE(quick);
    power.release(*quick);
    EXPECT_TRUE(manager.waitForLine("uninhibit|2", 5)) << manager.output();
    EXPECT_TRUE(said.empty());

    // A holder that dies holding it: the bus connection closing lets go.
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    EXPECT_TRUE(manager.waitForLine("inhibit|Tessary Host|0|dies|8|3", 5)) << manager.output();
    ::close(go[1]);
    int status = -1;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(manager.waitForLine("dropped|3", 5)) << manager.output();
}

TEST(LinuxPower, WithNoSessionManagerOnTheBusTheRefusalIsLogged) {
    tessary_test::PrivateBus bus;
    if (bus.address().empty()) GTEST_SKIP() << bus.error();
    SystemBusAt pointed(bus.address(), "DBUS_SESSION_BUS_ADDRESS");
    std::mutex lock;
    std::vector<std::string> said;
    auto hold = platform::gnome_idle::take("x", [&](std::string_view line) {
        std::lock_guard guard(lock);
        said.emplace_back(line);
    });
    EXPECT_TRUE(hold);
    EXPECT_TRUE(tessary_test::waitUntil(
        [&] {
            std::lock_guard guard(lock);
            return said.size() == 1 &&
                   said[0].starts_with("awake: the GNOME session manager gave no idle inhibitor (");
        },
        std::chrono::milliseconds(5000)));
}

}  // namespace
