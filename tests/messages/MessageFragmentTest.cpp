#include "Ostrel/Messages/MessageAssembler.hpp"
#include "Ostrel/Wire/MessageFragment.hpp"
#include "Ostrel/Wire/Packet.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>

namespace ostrel {
namespace {

Bytes patterned(std::size_t size) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return out;
}

std::vector<MessageFragment> pieces(std::uint16_t id, ByteView message) {
    std::vector<MessageFragment> out;
    const auto packets = MessageFragment::packets(id, message);
    for (const auto& packet : *packets) out.push_back(packet.as<Packet::Message>()->fragment);
    return out;
}

MessageFragment piece(std::uint16_t id, std::uint8_t index, std::uint8_t count, Bytes payload = {1}) {
    return {id, index, count, std::move(payload)};
}

TEST(MessageFragments, CutsIntoFullDatagramsAndNoMore) {
    const std::pair<std::size_t, std::optional<std::size_t>> sizes[] = {
        {0, 1}, {1, 1}, {1170, 1}, {1171, 2}, {298'350, 255}, {298'351, std::nullopt}};
    for (const auto& [size, count] : sizes) {
        SCOPED_TRACE(size);
        const auto message = patterned(size);
        const auto packets = MessageFragment::packets(0xBEEF, message);
        ASSERT_EQ(packets.has_value(), count.has_value());
        if (!packets) continue;
        ASSERT_EQ(packets->size(), *count);
        Bytes joined;
        for (std::size_t i = 0; i < packets->size(); ++i) {
            const auto& fragment = (*packets)[i].as<Packet::Message>()->fragment;
            EXPECT_EQ(fragment.messageID, 0xBEEF);
            EXPECT_EQ(fragment.index, i);
            EXPECT_EQ(fragment.count, *count);
            EXPECT_EQ(fragment.payload.size(), std::min<std::size_t>(1170, size - i * 1170));
            const auto wire = (*packets)[i].encode();
            EXPECT_LE(wire.size(), Packet::maxSize);
            EXPECT_EQ(Packet::decode(wire), (*packets)[i]);
            joined.insert(joined.end(), fragment.payload.begin(), fragment.payload.end());
        }
        EXPECT_EQ(joined, message);
    }
}

TEST(MessageFragments, OverlongPiecesAreRefused) {
    Bytes wire{9, 0, 1, 0, 1};
    wire.resize(5 + 1170, 0x55);
    EXPECT_TRUE(Packet::decode(wire));
    wire.push_back(0x55);
    EXPECT_FALSE(Packet::decode(wire));

    MessageAssembler assembler;
    EXPECT_FALSE(assembler.add(piece(1, 0, 1, Bytes(1171))));
    EXPECT_FALSE(assembler.hasCompleted(1));
    EXPECT_TRUE(assembler.add(piece(1, 0, 1, Bytes(1170))));
}

TEST(MessageAssembler, EveryOrderWithRepeatsDeliversOnce) {
    const auto message = patterned(3 * 1170 + 17);
    const auto parts = pieces(42, message);
    ASSERT_EQ(parts.size(), 4u);
    std::array<std::size_t, 4> order{0, 1, 2, 3};
    int orders = 0;
    do {
        for (const bool repeatEach : {false, true}) {
            MessageAssembler assembler;
            int deliveries = 0;
            // Each piece, then (when asked) its repeat, then the whole set once more.
            std::vector<std::size_t> sequence;
            for (const auto i : order) {
                sequence.push_back(i);
                if (repeatEach) sequence.push_back(i);
            }
            sequence.insert(sequence.end(), order.begin(), order.end());
            for (const auto i : sequence) {
                if (assembler.hasCompleted(42)) continue;
                if (const auto whole = assembler.add(parts[i])) {
                    ++deliveries;
                    EXPECT_EQ(*whole, message);
                }
            }
            EXPECT_EQ(deliveries, 1);
            EXPECT_TRUE(assembler.hasCompleted(42));
            EXPECT_EQ(assembler.pendingCount(), 0u);
        }
        ++orders;
    } while (std::next_permutation(order.begin(), order.end()));
    EXPECT_EQ(orders, 24);
}

TEST(MessageAssembler, RefusesMalformedAndDisagreeingPieces) {
    MessageAssembler assembler;
    EXPECT_FALSE(assembler.add(piece(1, 0, 0)));
    EXPECT_FALSE(assembler.add(piece(1, 3, 3)));
    EXPECT_EQ(assembler.pendingCount(), 0u);

    EXPECT_FALSE(assembler.add(piece(7, 0, 3, {0xA})));
    EXPECT_FALSE(assembler.add(piece(7, 1, 2, {0xF})));  // disagrees about the count: dropped
    EXPECT_FALSE(assembler.add(piece(7, 2, 3, {0xC})));
    EXPECT_EQ(assembler.add(piece(7, 1, 3, {0xB})), (Bytes{0xA, 0xB, 0xC}));
}

TEST(MessageAssembler, RepeatedPieceReplacesTheEarlierCopy) {
    MessageAssembler assembler;
    EXPECT_FALSE(assembler.add(piece(3, 0, 2, {1})));
    EXPECT_FALSE(assembler.add(piece(3, 0, 2, {9})));
    EXPECT_EQ(assembler.add(piece(3, 1, 2, {2})), (Bytes{9, 2}));
}

TEST(MessageAssembler, ReceiptsAcknowledgeCompletionAndRepeatsOnly) {
    MessageAssembler assembler;
    auto first = assembler.receive(piece(4, 0, 2, {1}));
    EXPECT_FALSE(first.acknowledge);
    EXPECT_FALSE(first.whole);
    auto last = assembler.receive(piece(4, 1, 2, {2}));
    EXPECT_TRUE(last.acknowledge);
    EXPECT_EQ(last.whole, (Bytes{1, 2}));
    // A repeat after completion is acknowledged again but never handed over twice.
    auto repeat = assembler.receive(piece(4, 0, 2, {1}));
    EXPECT_TRUE(repeat.acknowledge);
    EXPECT_FALSE(repeat.whole);
}

TEST(MessageAssembler, EvictsTheLeastRecentlyTouchedPendingMessage) {
    MessageAssembler assembler;
    for (std::uint16_t id = 10; id <= 17; ++id) assembler.add(piece(id, 0, 2));
    EXPECT_FALSE(assembler.add(piece(18, 0, 2)));
    EXPECT_FALSE(assembler.isPending(10));
    EXPECT_TRUE(assembler.isPending(18));

    // A repeat touches its message: 11 is kept and 12 goes instead.
    assembler.add(piece(11, 0, 2));
    assembler.add(piece(9, 0, 2));
    EXPECT_TRUE(assembler.isPending(11));
    EXPECT_FALSE(assembler.isPending(12));
    EXPECT_TRUE(assembler.isPending(9));  // a lower ID is no reason to go
    EXPECT_EQ(assembler.pendingCount(), MessageAssembler::maxPending);
    EXPECT_TRUE(assembler.add(piece(9, 1, 2)));
}

TEST(MessageAssembler, NewMessagesGetThroughAfterTheIDsWrap) {
    MessageAssembler assembler;
    // Stale halves of the last messages before the wrap, never finished.
    for (std::uint16_t id = 65528; id != 0; ++id) assembler.add(piece(id, 0, 2));
    int delivered = 0;
    for (std::uint16_t id = 0; id < 40; ++id) {
        EXPECT_FALSE(assembler.add(piece(id, 0, 2)));
        if (assembler.add(piece(id, 1, 2))) ++delivered;
    }
    EXPECT_EQ(delivered, 40);
    EXPECT_LE(assembler.pendingCount(), MessageAssembler::maxPending);

    // Interleaved after the wrap: two new messages open at once still both arrive.
    EXPECT_FALSE(assembler.add(piece(100, 0, 2)));
    EXPECT_FALSE(assembler.add(piece(101, 0, 2)));
    EXPECT_TRUE(assembler.add(piece(100, 1, 2)));
    EXPECT_TRUE(assembler.add(piece(101, 1, 2)));
}

TEST(MessageAssembler, RemembersTheLast32CompletedIDsAcrossTheWrap) {
    MessageAssembler assembler;
    EXPECT_TRUE(assembler.add(piece(65535, 0, 1)));
    EXPECT_TRUE(assembler.hasCompleted(65535));
    EXPECT_FALSE(assembler.add(piece(65535, 0, 1)));  // a repeat is not delivered twice
    for (std::uint16_t id = 0; id < 31; ++id) EXPECT_TRUE(assembler.add(piece(id, 0, 1)));
    EXPECT_TRUE(assembler.hasCompleted(65535));  // 32 completed
    EXPECT_TRUE(assembler.add(piece(31, 0, 1)));
    EXPECT_FALSE(assembler.hasCompleted(65535));  // 33: the first is forgotten
    EXPECT_TRUE(assembler.hasCompleted(0));
    EXPECT_TRUE(assembler.add(piece(65535, 0, 1)));  // and a late copy is delivered again
}

}  // namespace
}  // namespace ostrel
