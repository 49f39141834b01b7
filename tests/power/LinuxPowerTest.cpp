// The Linux power backend against real peers: the screen saver of an X server
// of the test's own, and a fake login manager on a private system bus.

#include <gtest/gtest.h>

#include "Platform/Desktop/Power.hpp"
#include "tests/support/PrivateBus.hpp"
#include "tests/support/XvfbServer.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>
#include "tests/support/ScreenSaverObserver.hpp"

#include <chrono>
#include <cstdlib>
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

TEST(LinuxPower, WithoutAnyDisplayTheDisplayAssertionIsNotTaken) {
    LinuxPowerAssertions power([] { return std::vector<LinuxPowerAssertions::XTarget>{{":7999", {}}}; }, {});
    EXPECT_FALSE(power.create(PowerAssertionType::preventUserIdleDisplaySleep, "test"));
}

}  // namespace

namespace {

// Points the backend's system bus at a bus of the test's own while alive.
class SystemBusAt {
public:
    explicit SystemBusAt(const std::string& address) {
        if (const char* was = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) before_ = was;
        setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    }
    ~SystemBusAt() {
        if (before_) setenv("DBUS_SYSTEM_BUS_ADDRESS", before_->c_str(), 1);
        else unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }

private:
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

TEST(LinuxPower, WithNoLoginManagerOnTheBusOneLineSaysSoAndItIsNotAskedAgain) {
    tessary_test::PrivateBus bus;
    if (bus.address().empty()) GTEST_SKIP() << bus.error();
    SystemBusAt pointed(bus.address());
    std::vector<std::string> said;
    LinuxPowerAssertions power({}, [&](std::string_view line) { said.emplace_back(line); });
    EXPECT_FALSE(power.create(PowerAssertionType::preventUserIdleSystemSleep, "x"));
    EXPECT_FALSE(power.create(PowerAssertionType::preventUserIdleSystemSleep, "x"));
    ASSERT_EQ(said.size(), 1u);
    EXPECT_TRUE(said[0].starts_with("awake: no login manager keeps this system from sleeping here (")) << said[0];
}

}  // namespace
