#include "Vorlane/Session/SessionStatistics.hpp"

#include <gtest/gtest.h>

namespace vorlane {
namespace {

ostrel::ClientReport usable(std::uint16_t fps, std::uint16_t pingMin, std::uint16_t loss, const char* path) {
    return ostrel::ClientReport(fps, 200, 400, pingMin, 90, loss, 1, 2, 5000, true, path);
}

TEST(SessionStatistics, PeriodLine) {
    SendCounters counters;
    counters.framesSent = 120;
    counters.bytesSent = 1'500'000;
    counters.keyframesSent = 1;
    counters.sendDelayNanos = 120 * 3'500'000ull;
    EXPECT_EQ(statisticsLine(counters, std::nullopt), "sent 60 fps, 6.0 Mbit/s, 1 keyframe(s), capture to network 3.5 ms");

    counters.framesHeld = 4;
    counters.resentFragments = 7;
    EXPECT_EQ(statisticsLine(counters, SoundCounters{101, 0.5f, 2}),
              "sent 60 fps, 6.0 Mbit/s, 1 keyframe(s), capture to network 3.5 ms, 4 frame(s) held back to keep the rate, "
              "7 lost fragment(s) sent again, sound 50 packets/s, loudest 0.50, 2 piece(s) unusable");

    // Nothing sent: quiet without sound, a line with a delay of 0 with it.
    EXPECT_FALSE(statisticsLine(SendCounters{}, std::nullopt).has_value());
    EXPECT_EQ(statisticsLine(SendCounters{}, SoundCounters{100, 0.25f, 0}),
              "sent 0 fps, 0.0 Mbit/s, 0 keyframe(s), capture to network 0.0 ms, sound 50 packets/s, loudest 0.25");
}

TEST(SessionStatistics, SummaryNeedsThreeUsableReports) {
    auto unsynced = usable(60, 10, 0, "wifi");
    unsynced.clockSynced = false;
    auto still = usable(0, 10, 0, "wifi");
    EXPECT_FALSE(endSummary({usable(60, 10, 0, "wifi"), usable(60, 10, 0, "wifi"), unsynced, still}).has_value());
}

TEST(SessionStatistics, SummaryFigures) {
    const std::vector<ostrel::ClientReport> reports = {
        usable(60, 0, 100, "wifi"), usable(30, 50, 300, "ethernet"), usable(60, 30, 0, "wifi"),
        usable(60, 0, 0, "cellular"), usable(60, 0, 0, "vpn"), usable(60, 0, 0, "other"),
    };
    EXPECT_EQ(endSummary(reports),
              "summary as seen by the client over 6 s: 55 fps shown; delay 20 ms on average, worst 95% value 40 ms; "
              "quickest ping 3 ms; loss 0.67% on average, worst 3.00%; 6 frames skipped, 12 keyframe requests; "
              "network: wifi | ethernet | cellular | vpn");
    const std::vector<ostrel::ClientReport> noPing = {usable(60, 0, 0, "a"), usable(60, 0, 0, "a"), usable(60, 0, 0, "a")};
    EXPECT_NE(endSummary(noPing)->find("quickest ping 0 ms"), std::string::npos);
}

}  // namespace
}  // namespace vorlane
