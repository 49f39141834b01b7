/*
 * Pins the test pattern's exact bytes, its range of levels and the sizes makeTestFrame refuses,
 * because the encoder tests compare decoded pictures with the same formula.
 */
#include "Vorlane/Screen/TestFrame.hpp"

#include "Platform/Display/Video.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::PixelBuffer;

TEST(TestFrame, LumaRowsAreBandsOfEightThatMoveWithTheStepAndChromaIsGrey) {
    struct Case {
        int width, height, step;
    };
    // Odd sizes, a band cut short, steps that wrap the levels.
    for (const Case& c : {Case{100, 40, 0}, Case{128, 17, 1}, Case{129, 31, 49}, Case{64, 1601, 50}, Case{3, 2, 1000}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " step " + std::to_string(c.step));
        auto frame = vorlane::makeTestFrame(c.width, c.height, c.step);
        ASSERT_TRUE(frame);
        ASSERT_EQ(frame->width(), c.width);
        ASSERT_EQ(frame->height(), c.height);
        for (int i = 0; i < c.height; ++i) {
            const int level = (c.step * 4 + i / 8) % 200 + 16;
            const std::uint8_t* row = frame->luma() + static_cast<std::size_t>(i) * frame->lumaStride();
            for (int x = 0; x < c.width; ++x) ASSERT_EQ(row[x], level) << "row " << i << " x " << x;
        }
        const std::size_t chromaBytes = static_cast<std::size_t>(frame->chromaStride()) * frame->chromaHeight();
        EXPECT_EQ(frame->chromaHeight(), (c.height + 1) / 2);
        // Two chroma bytes serve each pair of columns, with an odd last column rounded up: width
        // 129 gives 65 * 2 = 130.
        EXPECT_EQ(frame->chromaStride(), (c.width + 1) / 2 * 2);
        for (std::size_t b = 0; b < chromaBytes; ++b) ASSERT_EQ(frame->chroma()[b], 128) << "chroma byte " << b;
    }
}

TEST(TestFrame, LevelsSpanSixteenToTwoHundredFifteen) {
    auto frame = vorlane::makeTestFrame(8, 1600, 0);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->luma()[0], 16);
    // Rows are 8 bytes here, so this is the first row of band 199: 199 + 16 = 215, the highest
    // level.
    EXPECT_EQ(frame->luma()[199 * 8 * 8], 215);
    EXPECT_EQ(frame->luma()[(200 * 8 - 1) * 8], 215);
}

TEST(TestFrame, ImpossibleSizesGiveNothing) {
    for (auto [width, height] : {std::pair{0, 10}, std::pair{10, 0}, std::pair{-4, 4}, std::pair{platform::maxPictureSide + 1, 2}})
        EXPECT_FALSE(vorlane::makeTestFrame(width, height, 0)) << width << "x" << height;
}

}  // namespace
