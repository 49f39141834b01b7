// When a screen that keeps changing is read: on a grid of frame slots.

#include <gtest/gtest.h>

#include "Platform/Display/Capture.hpp"

#include <algorithm>
#include <chrono>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(FramePacing, NextSlotKeepsTheGridUnlessAReadFellAnIntervalBehind) {
    const Clock::time_point slot{1000ms};
    const Clock::duration interval = 16ms;
    struct Case {
        Clock::duration late;  // when the read began, after its slot
        Clock::duration next;  // the next slot, after this one
    };
    const Case cases[] = {
        {0ms, 16ms},   // on time
        {5ms, 16ms},   // a little late: the grid holds, the next read comes sooner
        {15ms, 16ms},  // nearly an interval late, still on the grid
        {16ms, 32ms},  // an interval late: the grid starts again from the read
        {900ms, 916ms},  // after a still screen: one interval on, no burst of reads
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::nextFrameSlot(slot, slot + c.late, interval) - slot, c.next) << "late by " << std::chrono::duration_cast<std::chrono::milliseconds>(c.late).count() << " ms";
}

TEST(FramePacing, ReadsThatTakeTimeStillComeAtTheAskedRate) {
    // A screen changing all the time, each read taking 30% of the interval
    // (a 1080p picture at 60 fps): sixty intervals hold 60 reads, where
    // counting the interval from the end of each read would give 47.
    const Clock::duration interval = std::chrono::nanoseconds(1'000'000'000 / 60);
    const Clock::duration read = interval * 3 / 10;
    const Clock::time_point start{};
    Clock::time_point now = start, slot = start;
    int reads = 0;
    while (true) {
        now = std::max(now, slot);  // the capture sleeps until the slot
        if (now - start >= 60 * interval) break;
        const auto began = now;
        now += read;
        ++reads;
        slot = platform::nextFrameSlot(slot, began, interval);
    }
    EXPECT_EQ(reads, 60);
}

}  // namespace

// The pool makes its buffers as they are first asked for, never more than its
// count, and hands a released one out again rather than making another.
TEST(PixelBufferPool, MakesBuffersOnDemandUpToItsCountAndReusesReleasedOnes) {
    auto pool = platform::PixelBufferPool::make(64, 32, 2);
    auto first = pool->take();
    auto second = pool->take();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(first->width(), 64);
    EXPECT_EQ(first->height(), 32);
    EXPECT_FALSE(pool->take());
    const platform::PixelBuffer* released = first.get();
    first.reset();
    auto again = pool->take();
    EXPECT_EQ(again.get(), released);
    EXPECT_FALSE(pool->take());
    // A buffer outliving its pool is freed by its last holder.
    pool.reset();
    again.reset();
    second.reset();
}
