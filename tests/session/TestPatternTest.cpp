/*
 * Drives a picture source with a virtual clock, so seconds of firings pass without waiting, and
 * checks what reaches the callback. Each test runs what is due at once and then advances the
 * clock. In the first, the factory writes the step into the first pixel, so a picture can be
 * matched with its time.
 */
#include "Vorlane/Session/TestPattern.hpp"

#include "Platform/Dispatch/VirtualDispatcher.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vorlane {
namespace {

struct Offered {
    int width;
    platform::MediaTime time;
    int firstLuma;
};

TEST(TestPattern, OffersOnePictureATickWithStepTimesAndRetriesAFailedStep) {
    platform::VirtualDispatcher dispatcher;
    std::vector<Offered> offered;
    int calls = 0;
    TestPattern pattern(
        dispatcher.queue("vantel.pattern"), 64, 32, 30,
        [&](std::shared_ptr<const platform::PixelBuffer> picture, platform::MediaTime time, std::uint64_t) {
            offered.push_back({picture->width(), time, picture->luma()[0]});
        },
        [&](int width, int height, int step) -> std::shared_ptr<platform::PixelBuffer> {
            if (++calls == 2) return nullptr;  // the second firing fails
            auto buffer = std::make_shared<platform::PixelBuffer>(width, height);
            buffer->luma()[0] = static_cast<std::uint8_t>(step);
            return buffer;
        });
    dispatcher.runUntilIdle();
    // Firings fall at 0, 1/30, 2/30 and 3/30 s; the second yields no buffer, so four firings leave
    // three pictures. The added nanosecond keeps rounding from leaving the last one just out of
    // reach.
    dispatcher.advance(3.0 / 30 + 1e-9);
    ASSERT_EQ(offered.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(offered[i].time.value, i);
        EXPECT_EQ(offered[i].time.timescale, 30);
        EXPECT_EQ(offered[i].firstLuma, i);  // the failed firing did not use up step 1
    }
    pattern.cancel();
    dispatcher.advance(1);
    EXPECT_EQ(offered.size(), 3u);
}

TEST(TestPattern, TinyPictureAtOneFrameASecond) {
    platform::VirtualDispatcher dispatcher;
    std::vector<int> sizes;
    TestPattern pattern(dispatcher.queue("vantel.pattern"), 2, 2, 0,
                        [&](std::shared_ptr<const platform::PixelBuffer> picture, platform::MediaTime, std::uint64_t) {
                            sizes.push_back(picture->width() * picture->height());
                        });
    dispatcher.runUntilIdle();
    // A rate of 0 acts as one picture a second: they come at 0, 1 and 2 s, with 2 x 2 = 4 pixels
    // each.
    dispatcher.advance(2.5);
    EXPECT_EQ(sizes, (std::vector<int>{4, 4, 4}));
}

}  // namespace
}  // namespace vorlane
