/*
 * Feeds client reports into the rate adaptation and checks what comes out: the encoder's bit rate,
 * the send budget and the logged lines. The send state keeps the report count between calls, so
 * the order and number of reports within a test matter; every test starts with a new state.
 */
#include "SendPathFixture.hpp"

#include "Vorlane/Session/RateAdaptation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sendpath_test {
namespace {

using vorlane::adaptToReport;

// Times are in tenths of a millisecond: a delay of 150 is logged as 15 ms, and round trips of 20
// and 40 as 2-4 ms. The 7000 is in kbit/s.
ostrel::ClientReport quietReport() {
    return ostrel::ClientReport(60, 150, 300, 20, 40, 0, 0, 0, 7000, true, "wifi");
}

class RateAdaptationTest : public SendPathTest {
protected:
    // Returns the lines logged for this one report, copied because the callback receives only
    // views.
    std::vector<std::string> report(const ostrel::ClientReport& r) {
        std::vector<std::string> lines;
        adaptToReport(*state, *current, dispatcher.clock(), r,
                      [&](std::string_view line) { lines.emplace_back(line); });
        return lines;
    }
};

TEST_F(RateAdaptationTest, EncoderGetsNineTenthsOfTheTargetAndTheBudgetAllOfIt) {
    // A lossy report makes the controller cut; whatever it picks, the two
    // rates must stand in that ratio.
    state->spent(1'000'000, uptime(), wallNow() - 1, true);  // a megabyte in the last second
    const auto lines = report(ostrel::ClientReport(60, 150, 300, 20, 400, 2000, 0, 0, 4000, true, "wifi"));
    ASSERT_FALSE(lines.empty());
    ASSERT_EQ(lines[0].rfind("bitrate now ", 0), 0u) << lines[0];
    const int kbps = state->targetKbps();
    EXPECT_EQ(lines[0], "bitrate now " + std::to_string(kbps) + " kbit/s: link overloaded");
    const auto rates = script->averageBitRates();
    ASSERT_FALSE(rates.empty());
    // The division is done in whole kbit/s before scaling: a target of 8001 gives 7200, so
    // 7,200,000 bit/s.
    EXPECT_EQ(rates.back(), std::int64_t{kbps * 9 / 10} * 1000);
    // One kbit/s is 125 bytes per second, so 8000 kbit/s would allow 1,000,000.
    EXPECT_DOUBLE_EQ(state->snapshot().budgetBytesPerSecond, kbps * 125.0);
    EXPECT_EQ(state->snapshot().bytesSinceReport, 0);
}

TEST_F(RateAdaptationTest, InputMeasuresTheSendRateOverAtLeastAFifthOfASecond) {
    const auto input = vorlane::rateInput(ostrel::ClientReport(60, 0, 0, 25, 0, 150, 0, 2, 3000, true, ""), 10'000, 0.05);
    // The 0.05 s are raised to 0.2 s: 10,000 bytes are 80 kbit, which makes 400 kbit/s and not
    // 1600.
    EXPECT_DOUBLE_EQ(input.sentKbps, 10'000 * 8 / 1000.0 / 0.2);
    EXPECT_FALSE(input.roundTripMs.has_value());  // no maximum: no round trip measured
    EXPECT_DOUBLE_EQ(input.lossFraction, 0.015);
    EXPECT_EQ(input.keyframeRequests, 2);
    // The smallest round trip is used, 20 tenths, not the largest of 40.
    EXPECT_EQ(vorlane::rateInput(quietReport(), 0, 1).roundTripMs, 2.0);

    // Before any frame and any report the rate is measured over one second.
    state->spent(125'000, uptime(), wallNow(), false);
    report(quietReport());
    EXPECT_TRUE(state->snapshot().lastReportTime.has_value());
}

TEST_F(RateAdaptationTest, QuietReportsAreLoggedEveryOtherTimeAndTroubleAlways) {
    state->holdReports(1000);  // no changes: only the client's view is logged
    std::vector<std::size_t> logged;
    for (std::size_t i = 1; i <= 6; ++i) {
        if (!report(quietReport()).empty()) logged.push_back(i);
    }
    EXPECT_EQ(logged, (std::vector<std::size_t>{2, 4, 6}));

    auto lossy = quietReport();
    // One in 10,000 is the smallest loss a report can express.
    lossy.lossPer10000 = 1;
    EXPECT_EQ(report(lossy).size(), 1u);  // the 7th, odd, but with loss

    auto unsynced = quietReport();
    unsynced.clockSynced = false;
    unsynced.path = "";
    const auto lines = report(unsynced);  // the 8th
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "client: 60 fps shown, delay 15 ms (95%: 30) [clocks not compared yet], ping 2-4 ms, loss 0.00%, 0 skipped, "
              "0 keyframe request(s), 7.0 Mbit/s, on unknown network");
}

TEST_F(RateAdaptationTest, StoresAtMostFiftyThousandReportsAndThenLogsEveryOne) {
    state->holdReports(1'000'000);
    // Stops one short of the limit, so the report after the loop is the last one stored.
    for (std::size_t i = 1; i < vorlane::maxStoredClientReports; ++i) state->takeReport(quietReport(), wallNow());
    report(quietReport());
    EXPECT_EQ(state->snapshot().reportCount, vorlane::maxStoredClientReports);
    // Two quiet reports in a row each give a line; if every other one were still skipped, one of
    // them would give none.
    EXPECT_EQ(report(quietReport()).size(), 1u);
    EXPECT_EQ(report(quietReport()).size(), 1u);
    EXPECT_EQ(state->snapshot().reportCount, vorlane::maxStoredClientReports);
}

}  // namespace
}  // namespace sendpath_test
