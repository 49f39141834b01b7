// The pointer-shape watcher on a simulated cursor: which pictures become
// shapes, how they are drawn, and when a look reports one.

#include <gtest/gtest.h>

#include "Platform/Codec/Image.hpp"
#include "Platform/Dispatch/VirtualDispatcher.hpp"
#include "Vorlane/Session/Pointer/PointerShapeWatcher.hpp"

#include <cstdint>
#include <vector>

namespace {

using platform::CursorImage;
using vorlane::PointerShapeWatcher;

// A picture of one premultiplied colour, half transparent in its right half.
CursorImage picture(int width, int height, int hotX, int hotY, int scale = 1, std::uint32_t colour = 0xFF204080) {
    // Columns from width / 2 on get 0x80102040, which is the default colour premultiplied by 0x80.
    // Both halves thus have the same straight colour and differ in alpha alone. A picture one
    // pixel wide is half transparent throughout, as 1 / 2 is 0.
    CursorImage image;
    image.width = width;
    image.height = height;
    image.hotX = hotX;
    image.hotY = hotY;
    image.scale = scale;
    image.argb.resize(static_cast<std::size_t>(width) * height, colour);
    for (int y = 0; y < height; ++y)
        for (int x = width / 2; x < width; ++x) image.argb[static_cast<std::size_t>(y) * width + x] = 0x80102040;
    return image;
}

// One cursor size in pixels with its display scale, and what should come out: the size in points
// is pixels / scale, the PNG has two pixels a point. A part of a pixel counts as a whole one: 65
// pixels at scale 4 are 16.25 points, or 32.5 pixels, drawn as 33. The last four fields are read
// only when reported is true.
struct SizeCase {
    const char* what;
    int width, height, scale;
    bool reported;
    float pointsWide, pointsHigh;
    int pixelsWide, pixelsHigh;
};

TEST(PointerShapeCurrent, SizesOutsideTheBoundsGiveNoShapeAndTheOthersAreDrawnAtTwoPixelsAPoint) {
    const SizeCase cases[] = {
        {"ordinary", 24, 24, 1, true, 24, 24, 48, 48},
        {"largest", 256, 256, 1, true, 256, 256, 512, 512},
        {"smallest", 1, 1, 1, true, 1, 1, 2, 2},
        {"a pixel too wide", 257, 16, 1, false, 0, 0, 0, 0},
        {"a pixel too tall", 16, 257, 1, false, 0, 0, 0, 0},
        {"empty", 0, 16, 1, false, 0, 0, 0, 0},
        {"no height", 16, 0, 1, false, 0, 0, 0, 0},
        {"under a point on a 2x display", 1, 1, 2, false, 0, 0, 0, 0},
        {"half a point high on a 2x display", 32, 1, 2, false, 0, 0, 0, 0},
        {"2x display", 64, 48, 2, true, 32, 24, 64, 48},
        {"a quarter point", 65, 64, 4, true, 16.25f, 16, 33, 32},
        {"huge, as another program may claim", 65535, 65535, 1, false, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::SimulatedCursorSource source;
        CursorImage image;
        image.width = c.width;
        image.height = c.height;
        image.scale = c.scale;
        // Pixels for every size but the huge one, so the bounds alone decide.
        if (c.width <= 4096) image.argb.resize(static_cast<std::size_t>(c.width) * c.height, 0xFF000000);
        source.set(image);
        const auto shape = PointerShapeWatcher::current(source);
        ASSERT_EQ(shape.has_value(), c.reported);
        if (!shape) continue;
        EXPECT_FLOAT_EQ(shape->width, c.pointsWide);
        EXPECT_FLOAT_EQ(shape->height, c.pointsHigh);
        // The shape states its size in points, so the pixel size has to come from the PNG itself.
        const auto png = platform::image::decodeRgbaPng(shape->png);
        ASSERT_TRUE(png);
        EXPECT_EQ(png->width, c.pixelsWide);
        EXPECT_EQ(png->height, c.pixelsHigh);
    }
}

TEST(PointerShapeCurrent, PixelsThatDoNotMatchTheClaimedSizeGiveNoShape) {
    platform::SimulatedCursorSource source;
    CursorImage image = picture(16, 16, 1, 1);
    // 100 pixels where 256 are claimed; drawing by the claimed size would read past the end of the
    // array.
    image.argb.resize(100);  // a short read: fewer pixels than 16 × 16
    source.set(image);
    EXPECT_FALSE(PointerShapeWatcher::current(source));
    source.set(std::nullopt);
    EXPECT_FALSE(PointerShapeWatcher::current(source));
}

TEST(PointerShapeCurrent, ThePictureIsStraightRgbaWithTheHotSpotInPoints) {
    platform::SimulatedCursorSource source;
    // 8 × 4 pixels at scale 2 are 4 × 2 points, and at two pixels a point the PNG is 8 × 4 again,
    // so each pixel can be compared with the one it came from. The hot spot 6, 3 becomes 3, 1.5 in
    // points.
    source.set(picture(8, 4, 6, 3, 2));
    const auto shape = PointerShapeWatcher::current(source);
    ASSERT_TRUE(shape);
    EXPECT_FLOAT_EQ(shape->hotX, 3);
    EXPECT_FLOAT_EQ(shape->hotY, 1.5f);
    EXPECT_TRUE(shape->isValid());
    const auto png = platform::image::decodeRgbaPng(shape->png);
    ASSERT_TRUE(png);
    ASSERT_EQ(png->width, 8);
    ASSERT_EQ(png->height, 4);
    // Four bytes a pixel, row by row: (7, 3) starts at byte (3 * 8 + 7) * 4 = 124.
    const auto at = [&](int x, int y) {
        const auto* p = &png->pixels[(static_cast<std::size_t>(y) * png->width + x) * 4];
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(at(0, 0), (std::vector<int>{0x20, 0x40, 0x80, 0xFF}));
    // 0x10 premultiplied by 0x80 is 0x20 straight.
    EXPECT_EQ(at(7, 3), (std::vector<int>{0x20, 0x40, 0x80, 0x80}));
}

class PointerShapeWatching : public ::testing::Test {
protected:
    // Starts the watcher on the main executor, as its timer runs there, and returns after the
    // first look, so the current shape is already in reported_. The tests cancel the timer
    // themselves when they are done with a watcher.
    std::shared_ptr<PointerShapeWatcher> watcher(std::shared_ptr<platform::SimulatedCursorSource> source) {
        auto made = PointerShapeWatcher::make([source] { return source; }, dispatcher_.main(),
                                              [this](const ostrel::PointerShape& shape) { reported_.push_back(shape); });
        dispatcher_.main().post([made] { made->start(); });
        dispatcher_.runUntilIdle();
        return made;
    }

    platform::VirtualDispatcher dispatcher_;
    std::vector<ostrel::PointerShape> reported_;
};

TEST_F(PointerShapeWatching, ReportsTheCurrentShapeAtOnceThenOnlyNewPictures) {
    auto source = std::make_shared<platform::SimulatedCursorSource>();
    source->set(picture(16, 16, 2, 2));
    auto first = watcher(source);
    ASSERT_EQ(reported_.size(), 1u);

    // The seed moves but the picture stays: read once, not reported.
    source->touch();
    // Counted as a difference, since the first look has already read the picture.
    const int readsBefore = source->reads();
    dispatcher_.advance(0.04);
    EXPECT_EQ(source->reads(), readsBefore + 1);
    EXPECT_EQ(reported_.size(), 1u);
    // No change of the seed: the picture is not even read.
    dispatcher_.advance(0.2);
    EXPECT_EQ(source->reads(), readsBefore + 1);

    // Same size and pixels as before; the hot spot alone makes it a new shape.
    source->set(picture(16, 16, 8, 8));
    dispatcher_.advance(0.04);
    ASSERT_EQ(reported_.size(), 2u);
    EXPECT_FLOAT_EQ(reported_.back().hotX, 8);

    // Too large: never reported, the last shape stays the last.
    source->set(picture(300, 16, 0, 0));
    dispatcher_.advance(0.2);
    EXPECT_EQ(reported_.size(), 2u);

    // A second watcher reports the shape although it did not change since.
    first->timer->cancel();
    reported_.clear();
    source->set(picture(16, 16, 8, 8));
    // What was last reported belongs to each watcher, so a new one starts with nothing to compare
    // against and reports at once.
    auto second = watcher(source);
    EXPECT_EQ(reported_.size(), 1u);
    second->timer->cancel();
}

TEST_F(PointerShapeWatching, ASeedSaysNothingAboutAnotherDisplaysCursor) {
    auto before = std::make_shared<platform::SimulatedCursorSource>();
    auto after = std::make_shared<platform::SimulatedCursorSource>();
    before->set(picture(16, 16, 2, 2));
    after->set(picture(24, 24, 4, 4));
    // The test rests on this: with different seeds, the change of the number alone would explain
    // the second read.
    ASSERT_EQ(before->seed(), after->seed());
    std::shared_ptr<platform::CursorSource> current = before;
    // Captures the variable and not the source in it, so the assignment below swaps the display
    // under a running watcher, which asks for its source again at a later look.
    auto made = PointerShapeWatcher::make([&current] { return current; }, dispatcher_.main(),
                                          [this](const ostrel::PointerShape& shape) { reported_.push_back(shape); });
    dispatcher_.main().post([made] { made->start(); });
    dispatcher_.runUntilIdle();
    ASSERT_EQ(reported_.size(), 1u);
    // The session's display is made anew: its cursor is read although its seed is the same number.
    current = after;
    dispatcher_.advance(0.04);
    ASSERT_EQ(reported_.size(), 2u);
    EXPECT_FLOAT_EQ(reported_.back().width, 24);
    // Cancelled while current, which the watcher reaches by reference, still exists.
    made->timer->cancel();
}

TEST_F(PointerShapeWatching, WithoutASeedShapesStillComeWithin150Milliseconds) {
    auto source = std::make_shared<platform::SimulatedCursorSource>(false);
    source->set(picture(16, 16, 0, 0));
    auto made = watcher(source);
    ASSERT_EQ(reported_.size(), 1u);
    // Moves the change off the moment of the first look. With the 0.14 below, 0.15 seconds have
    // passed since the start, enough for the next look at a source that cannot tell of changes.
    dispatcher_.advance(0.01);
    source->set(picture(20, 20, 0, 0));
    dispatcher_.advance(0.14);
    EXPECT_EQ(reported_.size(), 2u);
    // Equal pictures are compared, not sent.
    dispatcher_.advance(1);
    EXPECT_EQ(reported_.size(), 2u);
    made->timer->cancel();
}

}  // namespace
