// The pointer blended into a picture already converted to NV12, as the
// stream of a desktop that sends the pointer beside its pictures needs: the
// pointer's pixels come out as a conversion of the composed picture would
// give them, at the picture's scale, and nothing outside its area changes.

#include <gtest/gtest.h>

#include "Platform/Display/Capture.hpp"

#include <cstdlib>
#include <vector>

namespace {

constexpr int sourceSide = 64;

// A BGRX source of one colour.
std::vector<std::uint8_t> plain(std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    std::vector<std::uint8_t> pixels(sourceSide * sourceSide * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = b;
        pixels[i + 1] = g;
        pixels[i + 2] = r;
        pixels[i + 3] = 255;
    }
    return pixels;
}

platform::CursorImage square(int side, std::uint32_t argb) {
    platform::CursorImage cursor;
    cursor.width = cursor.height = side;
    cursor.argb.assign(static_cast<std::size_t>(side) * side, argb);
    return cursor;
}

int lumaAt(const platform::PixelBuffer& p, int x, int y) { return p.luma()[y * p.lumaStride() + x]; }
std::pair<int, int> chromaAt(const platform::PixelBuffer& p, int x, int y) {
    const std::uint8_t* uv = p.chroma() + (y / 2) * p.chromaStride() + (x / 2) * 2;
    return {uv[0], uv[1]};
}

TEST(CursorBlend, ThePointersPixelsAreThoseOfTheComposedPictureAtThePicturesScale) {
    struct Case {
        const char* what;
        int pictureSide;
        std::uint32_t argb;  // premultiplied
        std::uint8_t b, g, r;  // the pointer composed over red, in BGR
    };
    const Case cases[] = {
        {"opaque green, same size", 64, 0xFF00FF00, 0, 255, 0},
        {"opaque green, picture at half the size", 32, 0xFF00FF00, 0, 255, 0},
        {"white at half alpha", 64, 0x80808080, 128, 128, 255},
    };
    std::vector<std::uint8_t> scratch;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A red source with a 16 x 16 pointer whose top-left is at (20, 24).
        const auto red = plain(0, 0, 255);
        platform::PixelBuffer picture(c.pictureSide, c.pictureSide), untouched(c.pictureSide, c.pictureSide),
            composed(c.pictureSide, c.pictureSide);
        platform::convertToNV12(red.data(), sourceSide * 4, sourceSide, sourceSide, picture, scratch);
        platform::convertToNV12(red.data(), sourceSide * 4, sourceSide, sourceSide, untouched, scratch);
        const auto over = plain(c.b, c.g, c.r);
        platform::convertToNV12(over.data(), sourceSide * 4, sourceSide, sourceSide, composed, scratch);

        platform::drawCursorOnNV12(square(16, c.argb), 20, 24, sourceSide, sourceSide, picture);

        const double k = static_cast<double>(c.pictureSide) / sourceSide;
        // Inside the pointer (away from its edges, where scaling blurs).
        for (const auto& [x, y] : {std::pair{24, 28}, std::pair{30, 34}, std::pair{33, 37}}) {
            const int px = static_cast<int>(x * k), py = static_cast<int>(y * k);
            EXPECT_NEAR(lumaAt(picture, px, py), lumaAt(composed, px, py), 2) << x << "," << y;
            EXPECT_NEAR(chromaAt(picture, px, py).first, chromaAt(composed, px, py).first, 2) << x << "," << y;
            EXPECT_NEAR(chromaAt(picture, px, py).second, chromaAt(composed, px, py).second, 2) << x << "," << y;
        }
        // Outside its area (widened to whole 2x2 blocks) nothing changed.
        const int left = static_cast<int>(20 * k) & ~1, top = static_cast<int>(24 * k) & ~1;
        const int right = static_cast<int>((20 + 16) * k) + 2, bottom = static_cast<int>((24 + 16) * k) + 2;
        for (int y = 0; y < c.pictureSide; ++y)
            for (int x = 0; x < c.pictureSide; ++x) {
                if (x >= left && x < right && y >= top && y < bottom) continue;
                ASSERT_EQ(lumaAt(picture, x, y), lumaAt(untouched, x, y)) << x << "," << y;
                ASSERT_EQ(chromaAt(picture, x, y), chromaAt(untouched, x, y)) << x << "," << y;
            }
    }
}

TEST(CursorBlend, APointerPartlyOffThePictureOrMalformedTouchesOnlyWhatLiesOnIt) {
    std::vector<std::uint8_t> scratch;
    const auto red = plain(0, 0, 255);
    platform::PixelBuffer picture(64, 64), untouched(64, 64);
    platform::convertToNV12(red.data(), 64 * 4, 64, 64, picture, scratch);
    platform::convertToNV12(red.data(), 64 * 4, 64, 64, untouched, scratch);
    // Sizes that do not match the pixels it carries: nothing is drawn.
    auto broken = square(16, 0xFF00FF00);
    broken.argb.resize(10);
    platform::drawCursorOnNV12(broken, 0, 0, 64, 64, picture);
    EXPECT_EQ(lumaAt(picture, 3, 3), lumaAt(untouched, 3, 3));
    // Over the top-left and bottom-right corners: the parts on the picture.
    platform::drawCursorOnNV12(square(16, 0xFF00FF00), -8, -8, 64, 64, picture);
    platform::drawCursorOnNV12(square(16, 0xFF00FF00), 56, 56, 64, 64, picture);
    EXPECT_NE(lumaAt(picture, 3, 3), lumaAt(untouched, 3, 3));
    EXPECT_NE(lumaAt(picture, 60, 60), lumaAt(untouched, 60, 60));
    EXPECT_EQ(lumaAt(picture, 12, 12), lumaAt(untouched, 12, 12));
    EXPECT_EQ(lumaAt(picture, 50, 50), lumaAt(untouched, 50, 50));
}

}  // namespace
