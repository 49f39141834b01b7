#include "Vorlane/Screen/TestFrame.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::PixelBuffer;

TEST(TestFrame, LumaRowsAreBandsOfEightThatMoveWithTheStepAndChromaIsGrey) {
    struct Case {
        int width, height, step;
    };
    // Widths below, at and above a row's padding; steps that wrap the levels.
    for (const Case& c : {Case{100, 40, 0}, Case{128, 17, 1}, Case{129, 30, 49}, Case{64, 1601, 50}, Case{3, 2, 1000}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " step " + std::to_string(c.step));
        auto frame = vorlane::makeTestFrame(c.width, c.height, c.step);
        ASSERT_TRUE(frame);
        ASSERT_EQ(frame->width(), c.width);
        ASSERT_EQ(frame->height(), c.height);
        for (int i = 0; i < c.height; ++i) {
            const int level = (c.step * 4 + i / 8) % 200 + 16;
            const std::uint8_t* row = frame->row(PixelBuffer::luma, i);
            for (int x = 0; x < c.width; ++x) ASSERT_EQ(row[x], level) << "row " << i << " x " << x;
            // Padding past the picture stays untouched.
            for (std::size_t x = static_cast<std::size_t>(c.width); x < frame->bytesPerRow(PixelBuffer::luma); ++x)
                ASSERT_EQ(row[x], 0) << "padding of row " << i;
        }
        const std::size_t chromaBytes = frame->bytesPerRow(PixelBuffer::chroma) * static_cast<std::size_t>(frame->planeHeight(PixelBuffer::chroma));
        EXPECT_EQ(frame->planeHeight(PixelBuffer::chroma), (c.height + 1) / 2);
        for (std::size_t b = 0; b < chromaBytes; ++b) ASSERT_EQ(frame->plane(PixelBuffer::chroma)[b], 128) << "chroma byte " << b;
    }
}

TEST(TestFrame, LevelsSpanSixteenToTwoHundredFifteen) {
    auto frame = vorlane::makeTestFrame(8, 1600, 0);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->row(PixelBuffer::luma, 0)[0], 16);
    EXPECT_EQ(frame->row(PixelBuffer::luma, 199 * 8)[0], 215);
    EXPECT_EQ(frame->row(PixelBuffer::luma, 200 * 8 - 1)[0], 215);
}

TEST(TestFrame, ImpossibleSizesGiveNothing) {
    for (auto [width, height] : {std::pair{0, 10}, std::pair{10, 0}, std::pair{-4, 4}, std::pair{PixelBuffer::maxSide + 1, 2}})
        EXPECT_FALSE(vorlane::makeTestFrame(width, height, 0)) << width << "x" << height;
}

}  // namespace
