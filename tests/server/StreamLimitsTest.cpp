#include "Vorlane/Server/StreamLimits.hpp"

#include <gtest/gtest.h>

namespace vorlane {
namespace {

constexpr std::int64_t ceiling = streamLimits::defaultMaxPixelRate;

TEST(StreamLimits, TheFrameRateIsLoweredToTheCeiling) {
    const struct {
        std::uint16_t width, height;
        std::uint8_t fps, allowed;
    } cases[] = {
        {3840, 2160, 120, 120},  // the ceiling itself
        {3840, 2160, 240, 120},
        {1920, 1080, 255, 255},  // 480 fps would fit
        {8192, 8192, 255, 14},   // the largest hello: 939,524,096 pixels a second
        {7680, 4320, 120, 30},
        {33, 33, 255, 255},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(std::to_string(each.width) + "x" + std::to_string(each.height) + "@" + std::to_string(each.fps));
        const auto lowered = streamLimits::withinPixelRate(ostrel::Hello(each.width, each.height, each.fps, 9000), ceiling);
        EXPECT_EQ(lowered.fps, each.allowed);
        EXPECT_EQ(lowered.pixelWidth, each.width);
        EXPECT_EQ(lowered.bitrateKbps, 9000u);
    }
    // A ceiling below one picture a second still leaves one.
    EXPECT_EQ(streamLimits::withinPixelRate(ostrel::Hello(1920, 1080, 60, 1), 1000).fps, 1);
}

}  // namespace
}  // namespace vorlane
