// A whole stream through a seeded lossy link: the sender fragments each frame and
// resends what the assembler asks for, and every frame must come out whole, once
// and in order.
#include "Ostrel/Media/EncodedFrame.hpp"
#include "Ostrel/Media/Fragmenter.hpp"
#include "Ostrel/Media/FrameAssembler.hpp"
#include "Ostrel/Wire/Packet.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <queue>
#include <random>

namespace ostrel {
namespace {

constexpr std::uint64_t ms = 1'000'000;

// Drops, repeats and delays datagrams; delays up to 30 ms reorder pieces within
// and across frames.
class LossyLink {
public:
    explicit LossyLink(std::uint32_t seed) : random_(seed) {}

    // Resends are repeated and reordered but not dropped: the assembler asks at
    // most three times, so a lossy resend path could lose a frame for good.
    void send(ByteView datagram, std::uint64_t now, bool mayDrop) {
        if (mayDrop && chance(0.12)) {
            ++dropped;
            return;
        }
        const int copies = chance(0.05) ? 2 : 1;
        repeated += static_cast<std::size_t>(copies - 1);
        for (int i = 0; i < copies; ++i) inFlight_.push({now + delay(), sequence_++, Bytes(datagram.begin(), datagram.end())});
    }

    // The datagrams due by `now`, in arrival order.
    std::vector<Bytes> arrive(std::uint64_t now) {
        std::vector<Bytes> out;
        while (!inFlight_.empty() && inFlight_.top().at <= now) {
            out.push_back(inFlight_.top().bytes);
            inFlight_.pop();
        }
        return out;
    }

    std::size_t dropped = 0;
    std::size_t repeated = 0;

private:
    struct Datagram {
        std::uint64_t at;
        std::uint64_t sequence;
        Bytes bytes;
        bool operator>(const Datagram& other) const {
            return at != other.at ? at > other.at : sequence > other.sequence;
        }
    };

    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }
    std::uint64_t delay() { return std::uniform_int_distribution<std::uint64_t>(0, 30 * ms)(random_); }

    std::mt19937 random_;
    std::uint64_t sequence_ = 0;
    std::priority_queue<Datagram, std::vector<Datagram>, std::greater<>> inFlight_;
};

struct SentFrame {
    EncodedFrame frame;
    bool isKeyframe;
    std::uint64_t captureTimeNanos;
    Fragmenter::Packets datagrams;
};

// Only the first frame is a keyframe, as with a host that sends one only when
// asked: a later complete keyframe would rightly be jumped to over a frame still
// being resent.
SentFrame makeFrame(std::uint32_t id, std::mt19937& random) {
    const bool key = id == 1;
    std::uniform_int_distribution<std::size_t> size(key ? 20'000 : 1, key ? 40'000 : 12'000);
    std::uniform_int_distribution<int> byte(0, 255);
    SentFrame sent{{}, key, 1'700'000'000'000'000'000ULL + id * 16 * ms, {}};
    if (key) sent.frame.parameterSets = {Bytes(24, 0x40), Bytes(40, 0x42), Bytes(8, 0x44)};
    sent.frame.nalData.resize(size(random));
    for (auto& b : sent.frame.nalData) b = static_cast<std::uint8_t>(byte(random));
    sent.datagrams = Fragmenter::datagrams(id, key, sent.captureTimeNanos, *sent.frame.serialize());
    return sent;
}

TEST(LossyLink, EveryFrameComesOutWholeAndInOrder) {
    constexpr std::uint32_t frames = 240;
    for (const std::uint32_t seed : {1u, 7u, 2024u}) {
        SCOPED_TRACE(seed);
        std::mt19937 content(seed * 31 + 1);
        LossyLink link(seed);
        FrameAssembler assembler;
        assembler.setGapWaitNanos(500 * ms);
        std::map<std::uint32_t, SentFrame> sent;
        std::vector<AssembledFrame> received;
        std::uint32_t nextID = 1;
        // Before the keyframe is whole, a delta frame that completes first is
        // thrown away (and comes again through a whole-frame request); after it,
        // nothing may be skipped.
        bool keyframeAskedLater = false;
        std::optional<std::size_t> skippedAtStart;
        const auto take = [&](FrameAssembler::Result result) {
            keyframeAskedLater |= result.needsKeyframe && !received.empty();
            for (auto& f : result.frames) received.push_back(std::move(f));
            if (!received.empty() && !skippedAtStart) skippedAtStart = assembler.skippedFrames();
        };

        // One step a millisecond: a frame every 16 ms (the sender keeps streaming
        // until the receiver has all the frames under test), loss reports every 5 ms.
        for (std::uint64_t now = 0; received.size() < frames && now < 20'000 * ms; now += ms) {
            if (now % (16 * ms) == 0) {
                auto frame = makeFrame(nextID, content);
                for (const auto& datagram : frame.datagrams) link.send(datagram, now, true);
                sent.emplace(nextID++, std::move(frame));
            }
            for (const auto& datagram : link.arrive(now)) {
                auto packet = Packet::decode(datagram);
                ASSERT_TRUE(packet && packet->as<Packet::Video>());
                take(assembler.add(std::get<Packet::Video>(std::move(packet->value)).fragment, now));
            }
            if (now % (5 * ms) == 0) {
                take(assembler.tick(now));
                for (const auto& entry : assembler.missing(now, 40 * ms, 10 * ms)) {
                    const auto& datagrams = sent.at(entry.frameID).datagrams;
                    if (entry.indices.empty()) {
                        for (const auto& d : datagrams) link.send(d, now, false);
                    } else {
                        for (const auto index : entry.indices) link.send(datagrams.at(index), now, false);
                    }
                }
            }
        }

        ASSERT_GE(received.size(), frames);
        for (std::uint32_t i = 0; i < frames; ++i) {
            const auto& got = received[i];
            const auto& want = sent.at(i + 1);
            ASSERT_EQ(got.frameID, i + 1);
            EXPECT_EQ(got.isKeyframe, want.isKeyframe);
            EXPECT_EQ(got.captureTimeNanos, want.captureTimeNanos);
            ASSERT_EQ(EncodedFrame::parse(got.data), want.frame) << "frame " << got.frameID;
        }
        EXPECT_FALSE(keyframeAskedLater);
        EXPECT_EQ(assembler.skippedFrames(), skippedAtStart);
        // The loss path really ran: pieces and whole frames were lost and asked for.
        EXPECT_GT(link.dropped, 100u);
        EXPECT_GT(link.repeated, 10u);
        EXPECT_GT(assembler.recoveredFrames(), 20u);
    }
}

}  // namespace
}  // namespace ostrel
