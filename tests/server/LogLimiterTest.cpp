/*
 * Checks how repeated log lines are thinned out. admit() takes a kind, a text and the time in
 * seconds, and returns the line to write or nothing. Since the time is passed in, the tests need
 * neither a clock nor any waiting. For each kind the limiter remembers when it last showed a line
 * and how many it has held back since.
 */
#include "Vorlane/Server/LogLimiter.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vorlane {
namespace {

TEST(LogLimiter, TheFirstLineOfAKindAndThenACountEveryInterval) {
    LogLimiter limiter(5);
    std::vector<std::string> written;
    // 100,000 packets in 1.26 s, then more after the interval.
    for (int i = 0; i < 100'000; ++i) {
        // The last of these falls just before 1.26 s, inside the 5 s interval, so only the first,
        // at 0, is shown.
        if (auto line = limiter.admit("clipboard", "DEBUG: dropped a clipboard packet", i * 1.26 / 100'000))
            written.push_back(*line);
    }
    ASSERT_EQ(written, std::vector<std::string>{"DEBUG: dropped a clipboard packet"});
    EXPECT_EQ(limiter.admit("clipboard", "DEBUG: dropped a clipboard packet", 4.99), std::nullopt);
    // 99,999 held back in the loop and one at 4.99 make 100,000. Exactly 5 s is already enough,
    // and showing the line resets the count.
    EXPECT_EQ(limiter.admit("clipboard", "DEBUG: dropped a clipboard packet", 5.0),
              "DEBUG: dropped a clipboard packet (100000 more like it not shown)");
    // Nothing held back since: the next line stands alone.
    EXPECT_EQ(limiter.admit("clipboard", "DEBUG: dropped a clipboard packet", 60.0),
              "DEBUG: dropped a clipboard packet");
}

// Held lines do not restart the interval: 105 is shown although 104.99 was refused. After the gap,
// 204.99 is measured from 200, not from a fixed grid of 5 s steps.
TEST(LogLimiter, TheIntervalRunsFromTheLastLineShown) {
    LogLimiter limiter(5);
    const struct {
        double at;
        bool shown;
    } steps[] = {{100, true}, {104.99, false}, {105, true}, {109.99, false}, {110, true}, {200, true}, {204.99, false}};
    for (const auto& step : steps)
        EXPECT_EQ(limiter.admit("note", "client says: hi", step.at).has_value(), step.shown) << step.at;
}

TEST(LogLimiter, KindsAreHeldBackEachOnItsOwn) {
    LogLimiter limiter(5);
    EXPECT_TRUE(limiter.admit("menu", "DEBUG: dropped a menu request", 0));
    EXPECT_TRUE(limiter.admit("note", "client says: hello", 0.1));
    EXPECT_FALSE(limiter.admit("menu", "DEBUG: dropped a menu request", 0.2));
    // The text may differ within a kind; the line shown is the latest one.
    EXPECT_FALSE(limiter.admit("note", "client says: one", 1));
    // The interval for "note" began at 0.1, so 5.1 is the first moment it may show again. "menu"
    // began at 0 and keeps its own count of one.
    EXPECT_EQ(limiter.admit("note", "client says: two", 5.1), "client says: two (1 more like it not shown)");
    EXPECT_EQ(limiter.admit("menu", "DEBUG: dropped a menu request", 5.2),
              "DEBUG: dropped a menu request (1 more like it not shown)");
}

}  // namespace
}  // namespace vorlane
