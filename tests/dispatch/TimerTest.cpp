#include "Platform/Dispatch/VirtualDispatcher.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace platform {
namespace {

class TimerTest : public ::testing::Test {
protected:
    double elapsed() const { return dispatcher.clock().uptimeNow() - start; }

    VirtualDispatcher dispatcher;
    double start = dispatcher.clock().uptimeNow();
    std::vector<double> fired;
};

TEST_F(TimerTest, RepeatingTimerKeepsItsPhaseAndSkipsPeriodsItOverran) {
    auto timer = Timer::start(dispatcher.main(), 1.0, 1.0, [&] {
        fired.push_back(elapsed());
        // The third run takes 2.5 s: the missed ticks at 4 and 5 come as one
        // late tick at 5.5, and the phase stays at whole seconds after it.
        if (fired.size() == 3) dispatcher.manualClock().advance(2.5);
    });
    dispatcher.advance(7.5);
    EXPECT_EQ(fired, (std::vector<double>{1, 2, 3, 5.5, 6, 7}));
    timer->cancel();
    dispatcher.advance(5);
    EXPECT_EQ(fired.size(), 6u);
}

TEST_F(TimerTest, OneShotFiresOnceAndCancelFromItsHandlerStopsARepeatingOne) {
    auto once = Timer::start(dispatcher.main(), 0.4, 0, [&] { fired.push_back(elapsed()); });
    std::shared_ptr<Timer> repeating;
    int ticks = 0;
    repeating = Timer::start(dispatcher.queue("q"), 0.5, 0.5, [&] {
        if (++ticks == 2) repeating->cancel();
    });
    dispatcher.advance(10);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_NEAR(fired[0], 0.4, 1e-9);
    EXPECT_EQ(ticks, 2);
    EXPECT_EQ(dispatcher.pendingCount(), 0u);
}

TEST_F(TimerTest, CancelBeforeTheFirstFireRunsNothingAndFreesTheTimer) {
    std::weak_ptr<Timer> watch;
    {
        auto timer = Timer::start(dispatcher.main(), 1, 1, [&] { fired.push_back(elapsed()); });
        watch = timer;
        timer->cancel();
    }
    EXPECT_TRUE(watch.expired());
    dispatcher.advance(3);
    EXPECT_TRUE(fired.empty());
}

}  // namespace
}  // namespace platform
