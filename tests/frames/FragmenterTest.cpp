/*
 * Checks how an encoded frame is cut into video datagrams and read back. `Fragmenter::datagrams`
 * makes the pieces, and `Packet::decode` and `Packet::decodeVideo` must both recover the same
 * index and payload from them. The sizes tested sit on either side of a piece boundary, and run
 * from an empty frame to the largest that a 16-bit piece count can describe.
 */
#include "Ostrel/Media/Fragmenter.hpp"
#include "Ostrel/Wire/Packet.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace ostrel {
namespace {

Bytes counting(std::size_t size) {
    // `i * 7` alone repeats every 256 bytes; adding `i / 251` shifts the pattern, so byte 0 is 0
    // and byte 256 is 1. Misplaced pieces then show up in the comparison.
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return out;
}

TEST(Fragmenter, PieceOfOneDatagramInTheVideoPacketForm) {
    const Bytes frame{0xAA, 0xBB, 0xCC};
    const auto datagrams = Fragmenter::datagrams(0x01020304, true, 0x1122334455667788, frame);
    ASSERT_EQ(datagrams.size(), 1u);
    // In order: the type 4, the frame ID in four bytes, index and count in two each, the keyframe
    // flag, the capture time in eight, then the payload. Numbers are big-endian, and the flag is
    // at offset 1 + 4 + 2 + 2 = 9.
    const Bytes expected{4,    0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00, 0x01, 0x01, 0x11,
                         0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0xAA, 0xBB, 0xCC};
    EXPECT_EQ(Bytes(datagrams[0].begin(), datagrams[0].end()), expected);
    EXPECT_EQ(Fragmenter::datagrams(9, false, 0, frame)[0][9], 0);
}

struct SizeCase {
    std::size_t frameSize;
    std::size_t pieces;
    std::size_t lastPayload;
};

class FragmenterSizes : public ::testing::TestWithParam<SizeCase> {};

// Each piece decodes as a video packet of the frame, re-encodes to the same bytes,
// and the payloads in index order are the frame.
TEST_P(FragmenterSizes, PiecesCarryTheFrameInOrder) {
    const auto [size, pieces, lastPayload] = GetParam();
    const Bytes frame = counting(size);
    const auto datagrams = Fragmenter::datagrams(77, true, 123456789, frame);
    ASSERT_EQ(datagrams.size(), pieces);

    Bytes joined;
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
        const auto packet = Packet::decode(datagrams[i]);
        ASSERT_TRUE(packet) << "piece " << i;
        const auto* video = packet->as<Packet::Video>();
        ASSERT_TRUE(video);
        const auto& f = video->fragment;
        EXPECT_EQ(f.frameID, 77u);
        EXPECT_EQ(f.index, i);
        EXPECT_EQ(f.count, pieces);
        EXPECT_TRUE(f.isKeyframe);
        EXPECT_EQ(f.captureTimeNanos, 123456789u);
        EXPECT_EQ(packet->encode(), Bytes(datagrams[i].begin(), datagrams[i].end()));
        // Read in place, the packet says the same.
        const auto view = Packet::decodeVideo(datagrams[i]);
        ASSERT_TRUE(view);
        EXPECT_EQ(view->index, i);
        EXPECT_EQ(Bytes(view->payload.begin(), view->payload.end()), f.payload);
        if (i + 1 < datagrams.size()) {
            EXPECT_EQ(datagrams[i].size(), Packet::maxSize);
        } else {
            EXPECT_EQ(f.payload.size(), lastPayload);
        }
        joined.insert(joined.end(), f.payload.begin(), f.payload.end());
    }
    EXPECT_EQ(joined, frame);
}

// 1157 bytes fill one piece, so 1158 need a second that carries 1. For 200,000 bytes, 172 full
// pieces hold 199,004 and the 173rd holds 996.
INSTANTIATE_TEST_SUITE_P(Sizes, FragmenterSizes,
                         ::testing::Values(SizeCase{0, 1, 0}, SizeCase{1, 1, 1}, SizeCase{1157, 1, 1157},
                                           SizeCase{1158, 2, 1}, SizeCase{3 * 1157 + 5, 4, 5},
                                           SizeCase{200'000, 173, 200'000 - 172 * 1157}));

TEST(Fragmenter, EmptyFrameIsOneHeaderOnlyPiece) {
    const auto datagrams = Fragmenter::datagrams(1, false, 0, {});
    ASSERT_EQ(datagrams.size(), 1u);
    EXPECT_EQ(datagrams[0].size(), VideoFragment::headerSize);
}

TEST(Fragmenter, PieceCountLimit) {
    EXPECT_EQ(Fragmenter::pieceSize, 1157u);
    // 65,535 full pieces of 1157 bytes, 75,823,995 in all.
    Bytes frame(Fragmenter::maxFrameSize);
    const auto most = Fragmenter::datagrams(1, false, 0, frame);
    ASSERT_EQ(most.size(), 65535u);
    EXPECT_EQ(most.back().size(), Packet::maxSize);
    EXPECT_EQ(Packet::decode(most.back())->as<Packet::Video>()->fragment.index, 65534);

    // One more byte would need a 65,536th piece, which the two-byte count cannot hold. The empty
    // result means refusal, since an empty frame still gives one piece.
    frame.push_back(0);
    EXPECT_TRUE(Fragmenter::datagrams(1, false, 0, frame).empty());
}

}  // namespace
}  // namespace ostrel
