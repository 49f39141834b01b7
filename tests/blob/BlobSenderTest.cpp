#include "Ostrel/Clipboard/Blob.hpp"
#include "Ostrel/Clipboard/BlobReceiver.hpp"
#include "Ostrel/Clipboard/BlobSender.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace ostrel {
namespace {

constexpr std::int64_t chunk = Blob::chunkSize;

Bytes pattern(std::size_t size) {
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return data;
}

std::vector<std::int64_t> offsets(const std::vector<Packet>& packets) {
    std::vector<std::int64_t> out;
    for (const auto& p : packets) out.push_back(p.as<Packet::BlobData>()->offset);
    return out;
}

std::vector<std::int64_t> chunkOffsets(std::int64_t first, std::int64_t count) {
    std::vector<std::int64_t> out;
    for (std::int64_t i = 0; i < count; ++i) out.push_back(first + i * chunk);
    return out;
}

TEST(BlobSender, CutsIntoChunksThatCoverTheBlobExactly) {
    struct Case {
        std::size_t size;
        std::vector<std::size_t> lengths;
    };
    for (const Case& c : {Case{1, {1}}, Case{1164, {1164}}, Case{1165, {1164, 1}}, Case{3 * 1164, {1164, 1164, 1164}}}) {
        const Bytes data = pattern(c.size);
        BlobSender sender(9, data, 0, BlobSender::localWindow);
        const auto packets = sender.packets(0);
        ASSERT_EQ(packets.size(), c.lengths.size()) << c.size;
        Bytes joined;
        for (std::size_t i = 0; i < packets.size(); ++i) {
            const auto* d = packets[i].as<Packet::BlobData>();
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->id, 9);
            EXPECT_EQ(d->total, c.size);
            EXPECT_EQ(d->offset, joined.size());
            EXPECT_EQ(d->payload.size(), c.lengths[i]);
            joined.insert(joined.end(), d->payload.begin(), d->payload.end());
        }
        EXPECT_EQ(joined, data);
        EXPECT_TRUE(sender.packets(0).empty()) << "nothing more until an acknowledgement or a stall";
    }
}

TEST(BlobSender, WindowStartsAtSixteenAndKeepsToItsLimits) {
    struct Case {
        std::int64_t maxWindow;
        std::int64_t window;
        std::int64_t largest;
    };
    for (const Case& c : {Case{256, 16, 256}, Case{12, 12, 12}, Case{2, 4, 4}, Case{16, 16, 16}}) {
        BlobSender sender(1, pattern(100'000), 0, c.maxWindow);
        EXPECT_EQ(sender.window(), c.window) << c.maxWindow;
        EXPECT_EQ(sender.maxWindow(), c.largest) << c.maxWindow;
        EXPECT_EQ(offsets(sender.packets(0)), chunkOffsets(0, c.window)) << c.maxWindow;
    }
}

TEST(BlobSender, AcknowledgementGrowsTheWindowAndOpensRoom) {
    BlobSender sender(1, pattern(100'000), 0, BlobSender::localWindow);
    ASSERT_EQ(sender.packets(0).size(), 16u);
    sender.acknowledge(chunk, 0.1);
    EXPECT_EQ(sender.confirmed(), chunk);
    EXPECT_EQ(sender.window(), 17);
    EXPECT_EQ(offsets(sender.packets(0.1)), chunkOffsets(16 * chunk, 2));
}

TEST(BlobSender, OldRepeatedAndImpossibleAcknowledgementsChangeNothing) {
    const std::int64_t total = 10 * chunk + 5;
    BlobSender sender(1, pattern(total), 0, BlobSender::localWindow);
    ASSERT_FALSE(sender.packets(0).empty());
    sender.acknowledge(3 * chunk, 0.1);
    for (const std::int64_t received : {std::int64_t{0}, chunk, 3 * chunk, total + 1, std::int64_t{-1}}) {
        sender.acknowledge(received, 0.25);
        EXPECT_EQ(sender.confirmed(), 3 * chunk) << received;
        EXPECT_EQ(sender.window(), 17) << received;
        EXPECT_EQ(sender.lastConfirmation(), 0.1) << received;
    }
    sender.acknowledge(total, 0.3);
    EXPECT_TRUE(sender.isDone());
    sender.acknowledge(total, 0.4);
    EXPECT_EQ(sender.lastConfirmation(), 0.3) << "a done sender ignores repeats";
    EXPECT_TRUE(sender.packets(100).empty());
    EXPECT_FALSE(sender.hasFailed()) << "done is final";
}

TEST(BlobSender, StallGoesBackAndHalvesDownToFour) {
    BlobSender sender(1, pattern(100'000), 0, BlobSender::localWindow);
    ASSERT_EQ(sender.packets(0).size(), 16u);
    EXPECT_TRUE(sender.packets(0.3).empty()) << "0.3 seconds is not yet a stall";

    EXPECT_EQ(offsets(sender.packets(0.31)), chunkOffsets(0, 8));
    EXPECT_EQ(offsets(sender.packets(0.62)), chunkOffsets(0, 4));
    EXPECT_EQ(offsets(sender.packets(0.93)), chunkOffsets(0, 4));
    EXPECT_EQ(sender.window(), 4);
}

TEST(BlobSender, AcknowledgementInsideAChunkResendsFromThatByte) {
    BlobSender sender(1, pattern(100'000), 0, BlobSender::localWindow);
    ASSERT_EQ(sender.packets(0).size(), 16u);
    sender.acknowledge(chunk + 100, 0.1);
    // Window 17 from 1264: the chunks at 16, 17 and 18 chunks start inside it.
    EXPECT_EQ(offsets(sender.packets(0.1)), chunkOffsets(16 * chunk, 3));
    const auto resent = sender.packets(0.5);
    ASSERT_FALSE(resent.empty());
    EXPECT_EQ(resent[0].as<Packet::BlobData>()->offset, chunk + 100);
}

TEST(BlobSender, GivesUpJustAfterTwentySecondsWithoutAcknowledgement) {
    BlobSender fresh(1, pattern(5000), 10, BlobSender::awayWindow);
    ASSERT_FALSE(fresh.packets(10).empty());
    EXPECT_FALSE(fresh.packets(30).empty()) << "at exactly 20 seconds it still sends";
    EXPECT_FALSE(fresh.hasFailed());
    EXPECT_TRUE(fresh.packets(30.01).empty());
    EXPECT_TRUE(fresh.hasFailed());
    fresh.acknowledge(5000, 30.02);
    EXPECT_FALSE(fresh.isDone()) << "failed is final";
    EXPECT_TRUE(fresh.packets(30.03).empty());

    BlobSender acknowledged(1, pattern(5000), 0, BlobSender::awayWindow);
    ASSERT_FALSE(acknowledged.packets(0).empty());
    acknowledged.acknowledge(chunk, 5);
    acknowledged.packets(24.9);
    EXPECT_FALSE(acknowledged.hasFailed()) << "the limit counts from the last acknowledgement";
    acknowledged.packets(25.01);
    EXPECT_TRUE(acknowledged.hasFailed());
}

TEST(BlobReceiver, ExistsOnlyForSizesABlobCanHave) {
    EXPECT_FALSE(BlobReceiver::make(1, 0));
    EXPECT_FALSE(BlobReceiver::make(1, -1));
    EXPECT_FALSE(BlobReceiver::make(1, static_cast<std::int64_t>(Blob::maxBytes) + 1));
    const auto largest = BlobReceiver::make(1, static_cast<std::int64_t>(Blob::maxBytes));
    ASSERT_TRUE(largest);
    EXPECT_LE(largest->data().capacity(), 8'000'000u + 64) << "reserves no more than 8 MB up front";
}

TEST(BlobReceiver, KeepsOnlyTheChunkThatContinuesTheData) {
    auto receiver = BlobReceiver::make(3, 10);
    ASSERT_TRUE(receiver);
    const Bytes abc{1, 2, 3};
    struct Step {
        std::int64_t offset;
        Bytes payload;
        std::int64_t received;
    };
    const std::vector<Step> steps = {
        {3, abc, 0},                        // a gap
        {0, {}, 0},                         // empty
        {0, abc, 3},                        // continues
        {0, abc, 3},                        // a repeat
        {3, Bytes(8, 9), 3},                // one byte too many for the total
        {3, Bytes(7, 9), 10},               // exactly fills it
        {10, Bytes{1}, 10},                 // beyond the end
    };
    for (const auto& s : steps) EXPECT_EQ(receiver->add(s.offset, s.payload), s.received) << s.offset;
    EXPECT_TRUE(receiver->isComplete());
    EXPECT_EQ(receiver->data(), (Bytes{1, 2, 3, 9, 9, 9, 9, 9, 9, 9}));
}

}  // namespace
}  // namespace ostrel
