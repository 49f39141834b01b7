/*
 * Checks a jitter buffer that holds sound packets until enough are collected, and the small
 * counter that tracks where scheduled sound ends. Each playout test hands over packets with a
 * sequence number and the milliseconds the player still has queued, then checks what comes back to
 * be played and how the counters moved. State builds up from call to call, so several tests begin
 * with two packets to get past the first filling. A simulated minute of jittery arrivals is run
 * with the target adapting and with it fixed, and the two are compared.
 */
#include "Ostrel/Audio/AudioPlayout.hpp"
#include "Ostrel/Audio/PlayQueue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace ostrel {
namespace {

// Writes the sequence as four bytes, highest first, so that simulate() can read it back from what
// is played.
Bytes payload(std::uint32_t sequence) {
    return Bytes{std::uint8_t(sequence >> 24), std::uint8_t(sequence >> 16), std::uint8_t(sequence >> 8),
                 std::uint8_t(sequence)};
}

std::vector<Bytes> feed(AudioPlayout& playout, std::uint32_t sequence, int queuedMilliseconds) {
    return playout.received(sequence, payload(sequence), queuedMilliseconds);
}

// A packet is 20 ms and the starting target 40 ms, so the first is held and the second releases
// both in order. Once filled, a packet comes straight back from its own call.
TEST(AudioPlayout, FillsToTheTargetThenPlaysAll) {
    AudioPlayout playout;
    EXPECT_TRUE(playout.received(1, payload(1), 0).empty());
    EXPECT_TRUE(playout.isFilling());
    EXPECT_EQ(playout.received(2, payload(2), 0), (std::vector<Bytes>{payload(1), payload(2)}));
    EXPECT_FALSE(playout.isFilling());
    EXPECT_EQ(playout.received(3, payload(3), 40), std::vector<Bytes>{payload(3)});
}

// Distances are taken with 32-bit wrap-around. Ahead, the loss is next - last - 1: from 0xFFFFFFFE
// to 2 is a step of 4, so 3 are lost. Up to 999 behind counts as late; from 1000 behind it is a
// new start and counts as neither late nor lost.
TEST(AudioPlayout, SequenceTable) {
    struct Row {
        std::string name;
        std::uint32_t last;
        std::uint32_t next;
        bool late;
        std::uint64_t lost;
    };
    const Row rows[] = {
        {"equal", 12, 12, true, 0},
        {"behind", 12, 10, true, 0},
        {"999 behind", 1012, 13, true, 0},
        {"1000 behind is a new start", 1012, 12, false, 0},
        {"far behind is a new start", 5000, 12, false, 0},
        {"next", 12, 13, false, 0},
        {"ahead with losses", 12, 5000, false, 4987},
        {"wrap to zero", 0xFFFFFFFF, 0, false, 0},
        {"wrap with losses", 0xFFFFFFFE, 2, false, 3},
        {"behind across the wrap", 2, 0xFFFFFFFE, true, 0},
    };
    for (const Row& row : rows) {
        AudioPlayout playout;
        playout.received(row.last, payload(row.last), 0);
        const auto played = playout.received(row.next, payload(row.next), 0);
        EXPECT_EQ(playout.late(), row.late ? 1u : 0u) << row.name;
        EXPECT_EQ(playout.lost(), row.lost) << row.name;
        // Two when accepted, since the first packet was still held and this one completes the 40
        // ms. A late packet is not played and does not help the filling.
        EXPECT_EQ(played.size(), row.late ? 0u : 2u) << row.name;
    }
}

TEST(AudioPlayout, LatePacketLeavesTheLastSequenceAlone) {
    AudioPlayout playout;
    playout.received(12, payload(12), 0);
    playout.received(10, payload(10), 0);
    // Had the late 10 become the last sequence, 13 would report 11 and 12 as lost.
    playout.received(13, payload(13), 0);
    EXPECT_EQ(playout.late(), 1u);
    EXPECT_EQ(playout.lost(), 0u);
}

TEST(AudioPlayout, RunningDryRaisesTheTargetWhenItAdapts) {
    for (const bool adapts : {true, false}) {
        AudioPlayout playout;
        playout.adapts = adapts;
        playout.received(1, payload(1), 0);
        playout.received(2, payload(2), 0);
        EXPECT_EQ(playout.ranOut(), 0u);
        EXPECT_TRUE(playout.received(3, payload(3), 0).empty());  // ran dry: fills again
        EXPECT_EQ(playout.ranOut(), 1u);
        // The raise is one packet of 20 ms. Filling then takes 60 / 20 = 3 packets, and packet 3,
        // which found the queue empty, is already the first of them.
        EXPECT_EQ(playout.targetMilliseconds, adapts ? 60 : 40);
        // Fills again: one packet more to collect with the raised target.
        EXPECT_EQ(playout.received(4, payload(4), 0).size(), adapts ? 0u : 2u);
        if (adapts) {
            EXPECT_EQ(playout.received(5, payload(5), 0).size(), 3u);
        }
        EXPECT_EQ(playout.ranOut(), 1u);
    }
}

TEST(AudioPlayout, TargetRisesAtMostToTheHighest) {
    AudioPlayout playout;
    std::uint32_t sequence = 0;
    // The first round only fills. In each later one the first packet finds nothing queued, which
    // raises the target by 20 until it reaches 120 in the fifth round; the other five leave it
    // there.
    for (int i = 0; i < 10; ++i) {
        // Fill, play, then run dry.
        while (feed(playout, ++sequence, 0).empty()) {
        }
    }
    EXPECT_EQ(playout.targetMilliseconds, 120);
}

TEST(AudioPlayout, TooMuchQueuedIsSkippedAndLeftOut) {
    AudioPlayout playout;
    playout.received(1, payload(1), 0);
    playout.received(2, payload(2), 0);
    EXPECT_TRUE(playout.received(3, payload(3), 250).empty());
    EXPECT_EQ(playout.skipped(), 1u);
    EXPECT_EQ(playout.leftOut(), std::vector<Bytes>{payload(3)});
    EXPECT_EQ(playout.received(4, payload(4), 200).size(), 1u);
    EXPECT_TRUE(playout.leftOut().empty());
}

// Trimming looks only at whole windows: the 50th packet is dropped when every
// queue in the window stayed above target + margin, never one earlier.
TEST(AudioPlayout, TrimsOnlyAtTheEndOfItsWindow) {
    struct Row {
        int shortest;
        bool dropped;
    };
    // With the target at 40 the margin is 20: a shortest queue of 61 is above 60 and costs a
    // packet, exactly 60 does not.
    for (const Row& row : {Row{70, true}, Row{61, true}, Row{60, false}}) {
        AudioPlayout playout;
        playout.received(1, payload(1), 0);
        playout.received(2, payload(2), 0);
        for (std::uint32_t n = 1; n <= 49; ++n) {
            const int queued = n == 17 ? row.shortest : 150;
            ASSERT_EQ(playout.received(2 + n, payload(2 + n), queued).size(), 1u) << n;
        }
        EXPECT_EQ(playout.received(52, payload(52), 150).empty(), row.dropped) << row.shortest;
        EXPECT_EQ(playout.skipped(), row.dropped ? 1u : 0u);
        EXPECT_EQ(playout.leftOut().size(), row.dropped ? 1u : 0u);
        // A new window starts: the next 49 packets play even with a long queue.
        for (std::uint32_t n = 53; n < 53 + 49; ++n) {
            ASSERT_EQ(playout.received(n, payload(n), 150).size(), 1u) << n;
        }
    }
}

TEST(AudioPlayout, LongCalmLowersTheTargetDownToTheLowest) {
    AudioPlayout playout;
    playout.targetMilliseconds = 60;
    std::uint32_t sequence = 0;
    // The target drops by 20 on the 1500th packet, which is 30 seconds of sound. A queue of 60
    // neither runs dry nor exceeds 40 + 20, so trimming stays out of it before and after the drop.
    for (int i = 0; i < 1499; ++i) {
        feed(playout, ++sequence, 60);
    }
    EXPECT_EQ(playout.targetMilliseconds, 60);
    feed(playout, ++sequence, 60);
    EXPECT_EQ(playout.targetMilliseconds, 40);
    for (int i = 0; i < 1500; ++i) {
        feed(playout, ++sequence, 60);
    }
    EXPECT_EQ(playout.targetMilliseconds, 40);
}

TEST(PlayQueue, EndFollowsThePlayer) {
    PlayQueue queue;
    // add() takes a length and the player's position. Sound starts at the later of that position
    // and the current end, so 960 more at 500 runs from 1060 to 2020.
    queue.add(960, 100);
    EXPECT_EQ(queue.end, 1060);
    queue.add(960, 500);
    EXPECT_EQ(queue.end, 2020);
    EXPECT_EQ(queue.waiting(1500), 520);
    EXPECT_EQ(queue.waiting(3000), 0);
    queue.add(960, 3000);  // the player passed the end: new sound starts now
    EXPECT_EQ(queue.end, 3960);
    queue.reset();
    EXPECT_EQ(queue.end, 0);
}

// Packets sent every 20 ms over a link with jitter and now and then a spike;
// the player drains 20 ms every 20 ms.
struct JitterRun {
    std::uint64_t runOuts = 0;      // times the player found nothing after playing
    std::uint64_t silentTicks = 0;  // 20 ms turns the player had nothing to play
    double meanDelayMs = 0;
    int finalTarget = 0;
    std::uint64_t skipped = 0;
};

// Builds the same arrivals on each call, since the seed is fixed and the delays do not depend on
// the argument; the two runs differ only in adapts.
JitterRun simulate(bool adapts) {
    struct Arrival {
        double at;
        std::uint32_t sequence;
    };
    std::vector<Arrival> arrivals;
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1u << 24);
    };
    const std::uint32_t packets = 3000;  // one minute
    for (std::uint32_t s = 0; s < packets; ++s) {
        // Normally 10 to 28 ms. About one packet in fifty takes 60 to 100 ms more, enough to
        // arrive after packets sent later, hence the sort below.
        double delay = 10 + 18 * next();
        if (next() < 0.02) {
            delay += 60 + 40 * next();
        }
        arrivals.push_back({s * 20.0 + delay, s});
    }
    std::sort(arrivals.begin(), arrivals.end(), [](const Arrival& a, const Arrival& b) { return a.at < b.at; });

    AudioPlayout playout;
    playout.adapts = adapts;
    std::deque<std::uint32_t> queued;  // sequences scheduled and not yet played
    JitterRun run;
    double playingUntil = 0;  // end of the buffer the player is playing
    double delaySum = 0;
    std::uint64_t played = 0;
    bool started = false;
    bool playing = false;
    std::size_t a = 0;
    for (double tick = 7; a < arrivals.size() || !queued.empty(); tick += 20) {
        for (; a < arrivals.size() && arrivals[a].at < tick; ++a) {
            const double now = arrivals[a].at;
            // Whole buffers at 20 ms each plus the rest of the one playing. The end of that one
            // may already lie in the past, so the rest is floored at zero.
            const int queuedMs = int(queued.size()) * 20 + int(std::max(0.0, playingUntil - now));
            const auto play = playout.received(arrivals[a].sequence, payload(arrivals[a].sequence), queuedMs);
            for (const Bytes& p : play) {
                queued.push_back(std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3]);
            }
        }
        if (queued.empty()) {
            // Silence before the first sound and after the last arrival is left out. A run-out
            // counts once, when playing stops, while silent ticks count every turn.
            if (started && a < arrivals.size()) {
                run.runOuts += playing ? 1 : 0;
                run.silentTicks += 1;
            }
            playing = false;
            continue;
        }
        started = true;
        playing = true;
        playingUntil = tick + 20;
        delaySum += tick - queued.front() * 20.0;
        ++played;
        queued.pop_front();
    }
    run.meanDelayMs = delaySum / double(played);
    run.finalTarget = playout.targetMilliseconds;
    run.skipped = playout.skipped();
    return run;
}

TEST(AudioPlayout, JitterSimulation) {
    const JitterRun adaptive = simulate(true);
    const JitterRun fixed = simulate(false);
    RecordProperty("adaptiveRunOuts", std::to_string(adaptive.runOuts));
    RecordProperty("adaptiveMeanDelayMs", std::to_string(adaptive.meanDelayMs));
    RecordProperty("adaptiveFinalTarget", std::to_string(adaptive.finalTarget));
    RecordProperty("adaptiveSilentTicks", std::to_string(adaptive.silentTicks));
    RecordProperty("adaptiveSkipped", std::to_string(adaptive.skipped));
    RecordProperty("fixedRunOuts", std::to_string(fixed.runOuts));
    RecordProperty("fixedSilentTicks", std::to_string(fixed.silentTicks));
    RecordProperty("fixedMeanDelayMs", std::to_string(fixed.meanDelayMs));

    EXPECT_LT(adaptive.runOuts, fixed.runOuts);
    EXPECT_LT(adaptive.runOuts, 30u);
    EXPECT_LT(adaptive.meanDelayMs, 150);
    EXPECT_GE(adaptive.finalTarget, 40);
    EXPECT_LE(adaptive.finalTarget, 120);
}

}  // namespace
}  // namespace ostrel
