#include "Ostrel/Media/SendBudget.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace ostrel {
namespace {

TEST(SendBudget, StartsFullAtTheRate) {
    SendBudget budget(8000, 0);
    EXPECT_DOUBLE_EQ(budget.bytesPerSecond(), 1'000'000);
    EXPECT_DOUBLE_EQ(budget.balance(), 250'000);
    EXPECT_TRUE(budget.allowsFrame(0));
    EXPECT_DOUBLE_EQ(budget.delayUntilAllowed(0), 0);
}

TEST(SendBudget, RatesBelowOneAndNotANumberGiveTheSmallestFill) {
    for (const double kbps : {0.0, -5.0, 0.5, std::numeric_limits<double>::quiet_NaN()}) {
        SendBudget budget(kbps, 0);
        EXPECT_DOUBLE_EQ(budget.bytesPerSecond(), 125) << kbps;
        budget.setRate(kbps, 0);
        EXPECT_DOUBLE_EQ(budget.bytesPerSecond(), 125) << kbps;
    }
}

TEST(SendBudget, DebtStopsAtOneSecondAndIsWaitedOut) {
    SendBudget budget(8000, 0);
    budget.spent(1'500'000, 0);
    EXPECT_DOUBLE_EQ(budget.balance(), -1'000'000);
    EXPECT_FALSE(budget.allowsFrame(0));
    EXPECT_DOUBLE_EQ(budget.delayUntilAllowed(0), 1.001);
    EXPECT_FALSE(budget.allowsFrame(1.0));  // exactly paid back is not positive
    EXPECT_TRUE(budget.allowsFrame(1.001));
}

TEST(SendBudget, RefillStopsAtAQuarterSecond) {
    SendBudget budget(8000, 0);
    budget.spent(100'000, 0);
    EXPECT_DOUBLE_EQ(budget.balance(), 150'000);
    budget.spent(0, 60);
    EXPECT_DOUBLE_EQ(budget.balance(), 250'000);
}

TEST(SendBudget, NewRateClampsTheBalance) {
    SendBudget full(8000, 0);
    full.setRate(4000, 0);
    EXPECT_DOUBLE_EQ(full.bytesPerSecond(), 500'000);
    EXPECT_DOUBLE_EQ(full.balance(), 125'000);

    SendBudget inDebt(8000, 0);
    inDebt.spent(2'000'000, 0);
    inDebt.setRate(4000, 0);
    EXPECT_DOUBLE_EQ(inDebt.balance(), -500'000);

    // The old rate fills up to the change, the new one after it.
    SendBudget rising(8000, 0);
    rising.spent(1'250'000, 0);
    rising.setRate(16000, 0.5);
    EXPECT_DOUBLE_EQ(rising.balance(), -500'000);
    EXPECT_DOUBLE_EQ(rising.delayUntilAllowed(0.5), 0.001 + 0.25);
}

TEST(SendBudget, EarlierTimeNeitherRefillsNorMovesLast) {
    SendBudget budget(8000, 10);
    budget.spent(1'000'000, 10);
    budget.spent(0, 9);
    EXPECT_DOUBLE_EQ(budget.balance(), -750'000);
    EXPECT_DOUBLE_EQ(budget.last(), 10);
    EXPECT_FALSE(budget.allowsFrame(5));
    EXPECT_DOUBLE_EQ(budget.delayUntilAllowed(5), 0.751);
    budget.spent(0, 10.5);
    EXPECT_DOUBLE_EQ(budget.balance(), -250'000);
}

TEST(SendBudget, NegativeOrNotANumberSpendTakesNothing) {
    SendBudget budget(8000, 0);
    budget.spent(-1000, 0);
    budget.spent(std::numeric_limits<double>::quiet_NaN(), 0);
    EXPECT_DOUBLE_EQ(budget.balance(), 250'000);
}

// A 60 fps source with a keyframe every two seconds, offered faster than the
// link takes it: frames start only while the budget allows and the pacer waits
// out the delay it is given. Over 10 s what went out is the rate.
TEST(SendBudget, PacedFramesAverageOutToTheRate) {
    for (const double kbps : {2000.0, 8000.0, 30000.0}) {
        const double bytesPerSecond = kbps * 125;
        SendBudget budget(kbps, 0);
        const double frameBytes = bytesPerSecond / 40;  // 1.5 times what the link takes at 60 fps
        const double keyframeBytes = bytesPerSecond / 2;
        double now = 0;
        double nextCapture = 0;
        double sent = 0;
        int frame = 0;
        while (now < 10) {
            now = std::max(now, nextCapture);
            if (!budget.allowsFrame(now)) {
                now += budget.delayUntilAllowed(now);
                continue;
            }
            const double bytes = frame % 120 == 0 ? keyframeBytes : frameBytes;
            budget.spent(bytes, now);
            sent += bytes;
            ++frame;
            nextCapture += 1.0 / 60;
        }
        // What went out in 10 s, less the quarter second the bucket started
        // with, less the debt still owed.
        const double paid = sent - 0.25 * bytesPerSecond + std::min(budget.balance(), 0.0);
        EXPECT_NEAR(paid / 10, bytesPerSecond, bytesPerSecond * 0.01) << kbps;
        EXPECT_NEAR(sent / 10, bytesPerSecond, bytesPerSecond * 0.1) << kbps;
    }
}

}  // namespace
}  // namespace ostrel
