/*
 * Feeds the controller hand-written link reports and checks the target rate it picks, the reason
 * it gives and the counters behind both. A table of short report sequences runs through one
 * parameterised test, while separate tests cover the constructor's clamping, holds and the memory
 * of the rate at which trouble came. Each sequence gets a fresh controller, since the effect of a
 * report depends on those before it. The last test closes the loop with a simulated bottleneck
 * that turns the current target into the next report.
 */
#include "Ostrel/Media/BitrateController.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace ostrel {
namespace {

using Reason = BitrateController::Reason;
using Input = BitrateController::Input;
using Change = BitrateController::Change;

// Takes the sent rate first to keep table rows short, whereas Input wants loss and round trip
// first and received before sent. Loss is a fraction, so 0.02 is 2 percent; a null round trip is a
// report without that measurement.
Input report(double sent, double received, std::optional<double> roundTrip = 30, double loss = 0) {
    return Input{loss, roundTrip, 0, received, sent};
}

// What one report must do; unset fields are not checked.
struct Step {
    Input input;
    // Unlike the fields below, this is compared for every step: nullopt demands that the report
    // change nothing.
    std::optional<Change> change;
    std::optional<int> hold = std::nullopt;
    // Nullopt leaves this unchecked, so a row can't demand that there be no trouble rate.
    std::optional<double> trouble = std::nullopt;
    std::optional<int> repeats = std::nullopt;
    std::optional<int> calm = std::nullopt;
};

struct Case {
    // Becomes part of the GoogleTest name, so it must be unique and hold only letters, digits and
    // underscores.
    std::string name;
    int ceiling;
    int start;
    // Lower limit of the target. With a floor of 1000, halving 1500 gives 1000 and not 750; a
    // further cut there returns no change but still sets the hold to 2.
    int floor;
    // Run in order on one controller, so inserting a report shifts the hold and calm counts
    // expected after it.
    std::vector<Step> steps;

    // GoogleTest finds this through argument-dependent lookup and prints the name in place of the
    // struct's raw bytes.
    friend void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
};

std::vector<Case> cases() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Apart from the local network jump, raises start at the second calm report: 5000 × 1.25 + 100
    // = 6350 for roomToGrow, 2000 × 1.1 + 50 = 2250 for calmLink. Caps then apply: 7500 would
    // reach 8300 but stops at 8000, 2800 would reach 3600 but stops at its ceiling of 3000, and
    // 8000 stops at 0.85 × the trouble rate of 10000.
    return {
        {"LocalNetworkJumpsToCeilingOnlyOnce", 20000, 5000, 500,
         {{report(5000, 5000, 5), Change{20000, Reason::localNetwork}, 0, std::nullopt, 0, 1},
          {report(20000, 20000, 5), std::nullopt},
          // A cut, its two held reports, then a climb capped below the trouble
          // rate: no second jump to the ceiling.
          {report(20000, 10000, 5), Change{8000, Reason::heavyCongestion}, 2, 10000.0, 0, 0},
          {report(8000, 8000, 5), std::nullopt, 1},
          {report(8000, 8000, 5), std::nullopt, 0},
          {report(8000, 8000, 5), std::nullopt, 0, std::nullopt, std::nullopt, 1},
          {report(8000, 8000, 5), Change{8500, Reason::roomToGrow}}}},
        {"SenderFarAheadCutsToReceivedRateAndHolds", 20000, 10000, 500,
         {{report(10000, 6000), Change{4800, Reason::heavyCongestion}, 2, 6000.0, 0, 0},
          {report(4800, 4800), std::nullopt, 1},
          {report(4800, 4800), std::nullopt, 0, std::nullopt, std::nullopt, 0},
          {report(4800, 4800), std::nullopt, 0, std::nullopt, std::nullopt, 1}}},
        {"QueueingDelayStrainsGently", 20000, 5000, 500,
         {{report(5000, 5000, 30), std::nullopt, 0, std::nullopt, 0, 1},
          {report(5000, 5000, 150, 0.02), Change{4250, Reason::congestion}, 1, 5000.0, 0, 0},
          {report(4250, 4250, 150), std::nullopt, 0}}},
        {"DelayAbove300IsCongestionWithoutLoss", 20000, 5000, 500,
         {{report(5000, 5000, 30), std::nullopt},
          {report(5000, 5000, 400), Change{3500, Reason::heavyCongestion}, 2, 5000.0}}},
        {"HeavyLossWithDelayHalves", 20000, 5000, 500,
         {{report(5000, 5000, 30), std::nullopt},
          {report(5000, 5000, 100, 0.1), Change{2500, Reason::heavyCongestion}}}},
        {"LossAloneWithoutOversendingIsCalm", 20000, 5000, 500,
         {{report(5000, 4000, 30, 0.15), std::nullopt, 0, std::nullopt, 0, 1},
          {report(5000, 4000, 40, 0.15), Change{6350, Reason::roomToGrow}, 0, std::nullopt, 0, 2}}},
        {"LossWithOversendingIsHeavy", 20000, 5000, 500,
         {{report(5000, 3800, 30, 0.15), Change{2500, Reason::heavyCongestion}, 2, 3800.0}}},
        {"QuarterLossWithoutReceivedRateIsHeavy", 20000, 4000, 500,
         {{report(4000, 0, std::nullopt, 0.25), Change{2000, Reason::heavyCongestion}, 2, 4000.0}}},
        {"ModerateLossAndOversendingStrains", 20000, 5000, 500,
         {{report(5000, 3700, 30, 0.05), Change{4250, Reason::congestion}, 1, 5000.0}}},
        {"TooLittleSentNeverCuts", 20000, 2000, 500,
         {{report(200, 100, 30, 0.5), std::nullopt, 0, std::nullopt, 0, 1},
          {report(200, 100, 1000, 0.9), std::nullopt, 0, std::nullopt, 0, 0},
          {report(499, 0, 30, 1.0), std::nullopt, 0, std::nullopt, 0, 1}}},
        {"IdleSenderRaisesAheadOfNeed", 20000, 2000, 500,
         {{report(500, 500), std::nullopt},
          {report(500, 500), Change{2250, Reason::calmLink}}}},
        {"AheadOfNeedStopsAtUnprovenCeiling", 20000, 7500, 500,
         {{report(500, 500), std::nullopt},
          {report(500, 500), Change{8000, Reason::calmLink}},
          {report(500, 500), std::nullopt}}},
        {"RaiseStopsAtCeiling", 3000, 2800, 500,
         {{report(2800, 2800), std::nullopt},
          {report(2800, 2800), Change{3000, Reason::roomToGrow}},
          {report(3000, 3000), std::nullopt, 0, std::nullopt, std::nullopt, 3}}},
        {"CutStopsAtFloorAndRepeatsNothing", 20000, 1500, 1000,
         {{report(1500, 0, std::nullopt, 0.3), Change{1000, Reason::heavyCongestion}},
          {report(1000, 1000), std::nullopt},
          {report(1000, 1000), std::nullopt},
          {report(1000, 0, std::nullopt, 0.3), std::nullopt, 2}}},
        {"DelayAboveFiftyKeepsTheCalmCountAtZero", 20000, 5000, 500,
         {{report(5000, 5000, 30), std::nullopt, 0, std::nullopt, 0, 1},
          {report(5000, 5000, 90), std::nullopt, 0, std::nullopt, 0, 0},
          {report(5000, 5000, 30), std::nullopt, 0, std::nullopt, 0, 1}}},
        // Not-a-number makes its comparisons false: it never cuts.
        {"NotANumberNeverCuts", 20000, 5000, 500,
         {{report(5000, 5000, 30), std::nullopt},
          {report(5000, 5000, nan, nan), Change{6350, Reason::roomToGrow}, 0, std::nullopt, 0, 2},
          {report(nan, nan, 30), Change{7035, Reason::calmLink}, 0, std::nullopt, 0, 3}}},
    };
}

class BitrateControllerTable : public testing::TestWithParam<Case> {};

TEST_P(BitrateControllerTable, ReportsGiveChangesAndState) {
    const Case& c = GetParam();
    BitrateController controller(c.ceiling, c.start, c.floor);
    int index = 0;
    for (const Step& step : c.steps) {
        SCOPED_TRACE("report " + std::to_string(index++));
        const auto change = controller.update(step.input);
        // EXPECT rather than ASSERT, so the remaining reports still run and show how far a
        // difference carries.
        EXPECT_EQ(change, step.change);
        if (step.change) {
            EXPECT_EQ(controller.targetKbps(), step.change->kbps);
        }
        if (step.hold) { EXPECT_EQ(controller.holdReports(), *step.hold); }
        if (step.trouble) { EXPECT_EQ(controller.troubleKbps(), step.trouble); }
        if (step.repeats) { EXPECT_EQ(controller.troubleRepeats(), *step.repeats); }
        if (step.calm) { EXPECT_EQ(controller.calmReports(), *step.calm); }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BitrateControllerTable, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(BitrateController, InitClampsCeilingFloorAndStart) {
    // The rows fit one order of clamping: the ceiling is raised to at least 100, the floor is kept
    // between 100 and the ceiling, then the start between the two. So a floor of 3000 under a
    // ceiling of 2000 becomes 2000 and lifts a start of 1000 with it.
    struct Row {
        int ceiling, start, floor;
        int wantCeiling, wantFloor, wantTarget;
    };
    for (const Row& row : {Row{50, 20, 10, 100, 100, 100}, Row{2000, 1000, 3000, 2000, 2000, 2000},
                           Row{10000, 50000, 500, 10000, 500, 10000}, Row{10000, 5000, 500, 10000, 500, 5000}}) {
        BitrateController controller(row.ceiling, row.start, row.floor);
        EXPECT_EQ(controller.ceilingKbps(), row.wantCeiling);
        EXPECT_EQ(controller.floorKbps(), row.wantFloor);
        EXPECT_EQ(controller.targetKbps(), row.wantTarget);
        // The same in all rows, even under a ceiling of 100, so it doesn't follow the arguments.
        EXPECT_EQ(controller.unprovenCeilingKbps(), 8000);
    }
}

TEST(BitrateController, HoldLetsReportsPassAndOnlyRises) {
    BitrateController controller(20000, 10000, 500);
    controller.hold(4);
    // A shorter hold must not shorten the one already running.
    controller.hold(2);
    EXPECT_EQ(controller.holdReports(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(controller.update(report(10000, 2000, 30, 0.5)), std::nullopt) << i;
    }
    EXPECT_FALSE(controller.troubleKbps());
    // Held reports are counted here even though no trouble has been recorded yet.
    EXPECT_EQ(controller.reportsSinceTrouble(), 4);
    // The same report cuts once the hold is used up. 0.8 × 2000 = 1600 is lower than half of
    // 10000, and the lower figure wins.
    EXPECT_EQ(controller.update(report(10000, 2000, 30, 0.5)), (Change{1600, Reason::heavyCongestion}));
}

// A second cut counts as a repeat only strictly inside (0.75, 1.35) of the
// rate at which the first came.
TEST(BitrateController, TroubleBandBounds) {
    // The first cut comes at 4000, so the band runs from 3000 to 5400. Both ends give 0 repeats,
    // while 3001 and 5399 give 1.
    struct Row {
        double level;
        int repeats;
    };
    for (const Row& row : {Row{3000, 0}, Row{3001, 1}, Row{4000, 1}, Row{5399, 1}, Row{5400, 0}}) {
        BitrateController controller(20000, 10000, 500);
        ASSERT_TRUE(controller.update(report(100000, 4000)));
        ASSERT_EQ(controller.troubleKbps(), 4000.0);
        // These two reports use up the hold of the first cut; without them the second would be
        // ignored.
        controller.update(report(3200, 3200));
        controller.update(report(3200, 3200));
        ASSERT_TRUE(controller.update(report(100000, row.level))) << row.level;
        EXPECT_EQ(controller.troubleRepeats(), row.repeats) << row.level;
        EXPECT_EQ(controller.troubleKbps(), row.level);
    }
}

// After a cut the climb stops below the trouble rate for a patience that
// doubles with every cut at the same rate: 20, 40, 80, then 120 reports.
TEST(BitrateController, PatienceDoublesWithRepeatedTrouble) {
    const int patience[] = {20, 40, 80, 120, 120};
    for (int repeats = 0; repeats < 5; ++repeats) {
        SCOPED_TRACE("repeats " + std::to_string(repeats));
        BitrateController controller(20000, 10000, 500);
        // Runs repeats + 1 times, because the first cut isn't a repeat. The two small reports
        // after each cut use up its hold.
        for (int cut = 0; cut <= repeats; ++cut) {
            ASSERT_TRUE(controller.update(report(100000, 4000)));
            controller.update(report(1000, 1000));
            controller.update(report(1000, 1000));
        }
        ASSERT_EQ(controller.troubleRepeats(), repeats);
        int firstPastCap = 0;
        // 200 leaves room for the longest wait, 121 reports. If the cap is never passed,
        // firstPastCap stays 0 and the check after the loop fails.
        for (int i = 0; i < 200 && firstPastCap == 0; ++i) {
            const double t = controller.targetKbps();
            // Sending and receiving exactly the target keeps the link calm and the target in use,
            // so only the cap of 0.85 × 4000 = 3400 restrains the climb.
            const auto change = controller.update(report(t, t));
            if (change && change->kbps > 3400) {
                firstPastCap = controller.reportsSinceTrouble();
                EXPECT_EQ(change->kbps, 3522);  // 3400 × 1.03 + 20, once at the cap
            } else {
                ASSERT_LE(controller.targetKbps(), 3400);
            }
        }
        EXPECT_EQ(firstPastCap, patience[repeats] + 1);
    }
}

// A bottleneck of a given capacity: what is sent above it queues (delay), and
// what overflows the queue is lost.
struct Link {
    double capacityKbps;
    double queueLimitKbit;
    double baseRoundTripMs = 30;
    double queueKbit = 0;

    // Carries one second of traffic, so kbps and kbit can be added directly. At capacity 10000 and
    // queue limit 3000, sending 12000 twice first queues 2000 (round trip 230 ms, no loss), then
    // fills the queue to 3000 and drops 1000 (330 ms, loss about 0.083).
    Input carry(double sentKbps) {
        const double before = queueKbit;
        double queue = std::max(0.0, before + sentKbps - capacityKbps);
        double dropped = 0;
        if (queue > queueLimitKbit) {
            dropped = queue - queueLimitKbit;
            queue = queueLimitKbit;
        }
        queueKbit = queue;
        // What arrives is what was sent, less drops and less the growth of the queue. A draining
        // queue makes the last term negative, so received can exceed sent.
        const double received = sentKbps - dropped - (queue - before);
        const double roundTrip = baseRoundTripMs + queue / capacityKbps * 1000;
        // Sending nothing reports zero loss instead of dividing by zero.
        return Input{sentKbps > 0 ? dropped / sentKbps : 0, roundTrip, 0, received, sentKbps};
    }
};

TEST(BitrateController, SettlesBelowCapacityAndRecoversWhenItRises) {
    BitrateController controller(50000, 2000, 300);
    Link link{10000, 3000};
    // Captures by reference, so a second run continues with the same controller and the queue left
    // in the link.
    auto run = [&](int reports) {
        std::vector<int> targets;
        for (int i = 0; i < reports; ++i) {
            // The target is read before update() changes it, so each report answers the rate
            // chosen by the previous one.
            controller.update(link.carry(controller.targetKbps()));
            targets.push_back(controller.targetKbps());
            EXPECT_GE(targets.back(), 300);
            EXPECT_LE(targets.back(), 50000);
        }
        return targets;
    };
    // Needs count to be no larger than values.size(), as the unsigned start index would wrap
    // otherwise.
    auto meanOfLast = [](const std::vector<int>& values, std::size_t count) {
        double sum = 0;
        for (std::size_t i = values.size() - count; i < values.size(); ++i) sum += values[i];
        return sum / double(count);
    };

    const auto first = run(300);
    // Averages the second half only, leaving out the climb from 2000 and the first cuts.
    const double settled = meanOfLast(first, 150);
    RecordProperty("settledKbpsAt10000", std::to_string(settled));
    EXPECT_LT(settled, 10000);
    EXPECT_GT(settled, 6000);

    // Only the capacity changes; the controller must find the new room despite the trouble rate it
    // remembers.
    link.capacityKbps = 20000;
    const auto second = run(400);
    const double recovered = meanOfLast(second, 150);
    RecordProperty("settledKbpsAt20000", std::to_string(recovered));
    EXPECT_LT(recovered, 20000);
    // Above the old capacity of 10000, so passing this proves that the target climbed beyond the
    // earlier bottleneck.
    EXPECT_GT(recovered, 12000);
}

}  // namespace
}  // namespace ostrel
