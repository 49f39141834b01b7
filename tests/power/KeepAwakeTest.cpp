// The keep-awake assertions as the watchdog drives them, on the simulated
// power backend.

#include <gtest/gtest.h>

#include "Platform/Store/Defaults.hpp"
#include "Vorlane/Power/KeepAwake.hpp"
#include "tests/support/LogCapture.hpp"

namespace {

using platform::PowerAssertionType;
using vorlane::KeepAwake;

const std::string displaysOn = "awake: the displays are kept awake while a client is connected";
const std::string displaysOff = "awake: no longer: the displays are kept awake while a client is connected";
const std::string systemOn = "awake: this Mac is kept from sleeping by itself";
const std::string systemOff = "awake: no longer: this Mac is kept from sleeping by itself";

class KeepAwakeTest : public ::testing::Test {
protected:
    std::shared_ptr<platform::SimulatedPowerAssertions> power_ = std::make_shared<platform::SimulatedPowerAssertions>();
    platform::MemoryDefaults defaults_;
    // Takes the backend and the defaults at construction, so it is declared after both. The tests
    // keep their own hold on the backend to ask it what is held.
    KeepAwake awake_{power_, &defaults_};
    tessary_test::LogCapture log_;
};

TEST_F(KeepAwakeTest, AClientEverySecondTakesEachAssertionOnceAndLogsTwoLinesOnce) {
    for (int tick = 0; tick < 5; ++tick) awake_.update(true);
    // One for each type after five ticks: an assertion already held is not taken again.
    EXPECT_EQ(power_->created(), 2);
    EXPECT_TRUE(power_->holds(PowerAssertionType::preventUserIdleDisplaySleep));
    EXPECT_TRUE(power_->holds(PowerAssertionType::preventUserIdleSystemSleep));
    EXPECT_EQ(power_->nameOf(PowerAssertionType::preventUserIdleSystemSleep),
              "Tessary Host: a client is or may be connected");
    EXPECT_EQ(log_.lines(), (std::vector<std::string>{displaysOn, systemOn}));

    // Parked (or gone): both go, each with its line, once.
    awake_.update(false);
    awake_.update(false);
    EXPECT_FALSE(power_->holds(PowerAssertionType::preventUserIdleDisplaySleep));
    EXPECT_FALSE(power_->holds(PowerAssertionType::preventUserIdleSystemSleep));
    EXPECT_EQ(log_.lines(), (std::vector<std::string>{displaysOn, systemOn, displaysOff, systemOff}));
    // 0 stands for no assertion held.
    EXPECT_EQ(awake_.displays(), 0u);
    EXPECT_EQ(awake_.system(), 0u);
}

TEST_F(KeepAwakeTest, KeepAwakeAlwaysHoldsTheSystemWithoutAClientAndOnlyTheDisplaysFollowTheClient) {
    defaults_.set("keepAwakeAlways", true);
    awake_.update(false);
    EXPECT_TRUE(power_->holds(PowerAssertionType::preventUserIdleSystemSleep));
    EXPECT_FALSE(power_->holds(PowerAssertionType::preventUserIdleDisplaySleep));
    // The system is held already, so the client's arrival adds the displays' line alone, and its
    // leaving takes away the displays alone.
    awake_.update(true);
    awake_.update(false);
    EXPECT_TRUE(power_->holds(PowerAssertionType::preventUserIdleSystemSleep));
    EXPECT_FALSE(power_->holds(PowerAssertionType::preventUserIdleDisplaySleep));
    EXPECT_EQ(log_.lines(), (std::vector<std::string>{systemOn, displaysOn, displaysOff}));

    // Switched off in the menu: the next tick lets the system sleep again.
    defaults_.set("keepAwakeAlways", false);
    // The default is read again at each update, so the change needs no call of its own.
    awake_.update(false);
    EXPECT_FALSE(power_->holds(PowerAssertionType::preventUserIdleSystemSleep));
    EXPECT_EQ(log_.lines().back(), systemOff);
}

TEST_F(KeepAwakeTest, ARefusedAssertionIsNotLoggedAndIsTriedAgainAtTheNextTick) {
    power_->refuse(PowerAssertionType::preventUserIdleDisplaySleep, true);
    // The two assertions are independent: the system's is taken and logged although the displays'
    // is refused.
    awake_.update(true);
    EXPECT_EQ(log_.lines(), std::vector<std::string>{systemOn});
    EXPECT_EQ(awake_.displays(), 0u);
    power_->refuse(PowerAssertionType::preventUserIdleDisplaySleep, false);
    // The displays' line appears now that the assertion is really held. The system's is not
    // repeated, as it was held all along.
    awake_.update(true);
    EXPECT_EQ(log_.lines(), (std::vector<std::string>{systemOn, displaysOn}));
}

}  // namespace
