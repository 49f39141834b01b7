#include "Ostrel/Messages/LatestMessageSender.hpp"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(LatestMessageSender, SendsTwelveTimesAtItsIntervalThenGivesUp) {
    LatestMessageSender sender;
    EXPECT_FALSE(sender.isWaiting());
    double now = 100;
    const auto first = sender.start(7, Bytes(1000, 1), now);
    EXPECT_EQ(first.size(), 1u);
    EXPECT_TRUE(sender.isWaiting());
    EXPECT_DOUBLE_EQ(sender.interval(), 0.42);

    int sendings = 1;
    for (int i = 0; i < 40; ++i) {
        EXPECT_TRUE(sender.due(now + 0.41).empty()) << "early";
        now += 0.42;
        const auto again = sender.due(now);
        if (again.empty()) break;
        EXPECT_EQ(again, first);
        ++sendings;
    }
    EXPECT_EQ(sendings, LatestMessageSender::maxTries);
    EXPECT_FALSE(sender.isWaiting());
    EXPECT_TRUE(sender.due(now + 100).empty());
}

TEST(LatestMessageSender, IntervalGrowsWithTheMessage) {
    const std::pair<std::size_t, double> cases[] = {{0, 0.4}, {1000, 0.42}, {50'000, 1.4}};
    for (const auto& [size, interval] : cases) {
        LatestMessageSender sender;
        sender.start(1, Bytes(size), 5);
        EXPECT_DOUBLE_EQ(sender.interval(), interval);
        EXPECT_DOUBLE_EQ(sender.nextTry(), 5 + interval);
    }
}

TEST(LatestMessageSender, EarlyDueCountsNoTry) {
    LatestMessageSender sender;
    sender.start(1, Bytes(), 0);
    EXPECT_TRUE(sender.due(0.3).empty());
    EXPECT_EQ(sender.tries(), 1);
    EXPECT_FALSE(sender.due(0.4).empty());
    EXPECT_EQ(sender.tries(), 2);
    EXPECT_DOUBLE_EQ(sender.nextTry(), 0.8);
}

TEST(LatestMessageSender, OnlyTheRightAcknowledgementEndsTheMessage) {
    LatestMessageSender sender;
    sender.start(20, Bytes(10), 0);
    EXPECT_FALSE(sender.acknowledge(19));
    EXPECT_TRUE(sender.isWaiting());
    EXPECT_FALSE(sender.due(1).empty());
    EXPECT_TRUE(sender.acknowledge(20));
    EXPECT_FALSE(sender.isWaiting());
    EXPECT_TRUE(sender.due(10).empty());
    EXPECT_FALSE(sender.acknowledge(20));
}

TEST(LatestMessageSender, StartReplacesTheMessageInFlight) {
    LatestMessageSender sender;
    sender.start(1, Bytes(10, 0xA), 0);
    const auto second = sender.start(2, Bytes(3000, 0xB), 0.1);
    EXPECT_EQ(second.size(), 3u);
    EXPECT_FALSE(sender.acknowledge(1));
    EXPECT_EQ(sender.due(0.1 + sender.interval()), second);

    // A message that cannot be cut leaves the sender idle.
    EXPECT_TRUE(sender.start(3, Bytes(298'351), 1).empty());
    EXPECT_FALSE(sender.isWaiting());
    EXPECT_FALSE(sender.acknowledge(2));
    EXPECT_TRUE(sender.due(100).empty());
}

}  // namespace
}  // namespace ostrel
