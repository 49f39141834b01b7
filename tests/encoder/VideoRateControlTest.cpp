#include "Platform/Display/VideoRateControl.hpp"

#include <gtest/gtest.h>

namespace {

using platform::VideoRateControl;

// 1 Mbit/s at 10 fps: 12500 bytes a picture, a ceiling of 187500 bytes a second.
VideoRateControl control() {
    VideoRateControl rate(640, 360);
    rate.setAverageBitRate(1'000'000);
    rate.setDataRateLimit({187'500, 1.0});
    rate.setFrameRate(10);
    return rate;
}

TEST(VideoRateControl, FullCeilingWindowForcesTheHighestQuantiserUntilItPasses) {
    auto rate = control();
    rate.setDataRateLimit({20'000, 1.0});
    rate.record(false, 30, 19'000, 0.0);  // one picture took nearly the whole second's ceiling
    EXPECT_EQ(rate.quantiserFor(false, 0.1), VideoRateControl::maxQuantiser);
    EXPECT_EQ(rate.quantiserFor(false, 0.9), VideoRateControl::maxQuantiser);
    EXPECT_LT(rate.quantiserFor(false, 1.05), VideoRateControl::maxQuantiser) << "a picture a second old still counts";
}

TEST(VideoRateControl, QuantiserFollowsThePicturesCostTowardsTheTarget) {
    auto rate = control();
    rate.record(false, 30, 12'500, 0.0);  // on target
    const int steady = rate.quantiserFor(false, 0.1);
    EXPECT_NEAR(steady, 30, 1);

    auto costly = control();
    costly.record(false, 30, 50'000, 0.0);  // four times the target: about 12 quantiser steps up
    EXPECT_GE(costly.quantiserFor(false, 0.1), 40);

    auto cheap = control();
    cheap.record(false, 30, 1'000, 0.0);  // far below: the quantiser falls, but by at most 2 a picture
    EXPECT_EQ(cheap.quantiserFor(false, 0.1), 28);
}

TEST(VideoRateControl, ALowerRateRaisesTheQuantiserAtOnce) {
    auto rate = control();
    for (int i = 0; i < 10; ++i) rate.record(false, 30, 12'500, i * 0.1);
    const int before = rate.quantiserFor(false, 1.0);
    rate.setAverageBitRate(250'000);
    rate.setDataRateLimit({46'875, 1.0});
    EXPECT_GE(rate.quantiserFor(false, 1.0), before + 11) << "a quarter of the rate needs about 12 steps more";
}

}  // namespace
