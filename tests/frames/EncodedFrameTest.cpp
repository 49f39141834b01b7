#include "Ostrel/Media/EncodedFrame.hpp"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(EncodedFrame, ByteForm) {
    const EncodedFrame frame{{{0x40, 0x01}, {0x42}, {}}, {0x26, 0x01, 0xAF}};
    const Bytes expected{3, 0, 2, 0x40, 0x01, 0, 1, 0x42, 0, 0, 0x26, 0x01, 0xAF};
    EXPECT_EQ(frame.serialize(), expected);
    EXPECT_EQ(EncodedFrame::parse(expected), frame);

    const EncodedFrame delta{{}, {0x02, 0x01}};
    EXPECT_EQ(delta.serialize(), (Bytes{0, 0x02, 0x01}));
    EXPECT_EQ(EncodedFrame::parse(Bytes{0}), EncodedFrame{});
}

TEST(EncodedFrame, ParseRefusesTruncatedSets) {
    const Bytes cases[] = {
        {},                       // no count
        {1},                      // no length
        {1, 0},                   // half a length
        {1, 0, 5, 1, 2, 3},       // three of five bytes
        {2, 0, 1, 9, 0},          // second length cut
        {255, 0, 0},              // 254 sets missing
    };
    for (const auto& bytes : cases) EXPECT_FALSE(EncodedFrame::parse(bytes)) << ::testing::PrintToString(bytes);
}

// A frame the client could not decode is never written: the caller asks for
// another keyframe instead.
TEST(EncodedFrame, SerializeRefusesWhatTheFieldsCannotHold) {
    EncodedFrame frame;
    frame.parameterSets.assign(255, Bytes{1});
    frame.nalData = {7};
    const auto most = frame.serialize();
    ASSERT_TRUE(most);
    EXPECT_EQ((*most)[0], 255);
    EXPECT_EQ(EncodedFrame::parse(*most), frame);

    frame.parameterSets.emplace_back(Bytes{1});
    EXPECT_FALSE(frame.serialize());
    frame.parameterSets.assign(300, Bytes{1});
    EXPECT_FALSE(frame.serialize());

    EncodedFrame longSet{{Bytes(65535, 0x11)}, {1, 2}};
    const auto longest = longSet.serialize();
    ASSERT_TRUE(longest);
    EXPECT_EQ((*longest)[1], 0xFF);
    EXPECT_EQ((*longest)[2], 0xFF);
    EXPECT_EQ(EncodedFrame::parse(*longest), longSet);

    longSet.parameterSets[0].push_back(0x11);
    EXPECT_FALSE(longSet.serialize());
}

}  // namespace
}  // namespace ostrel
