#pragma once

// The generated picture that a session without a display streams: one new
// picture every 1 / fps seconds, each offered to the session's send path like
// a captured one.

#include "Platform/Dispatch/Dispatch.hpp"
#include "Platform/Display/Capture.hpp"
#include "Platform/Display/Video.hpp"

#include <cstdint>
#include <functional>
#include <memory>

namespace vorlane {

class TestPattern {
public:
    using Offer = std::function<void(std::shared_ptr<const platform::PixelBuffer> picture, platform::MediaTime time,
                                     std::uint64_t captureNanos)>;
    using FrameMaker = std::function<std::shared_ptr<platform::PixelBuffer>(int width, int height, int step)>;

    // Starts at once on `queue` ("vantel.pattern"); `offer` runs there and
    // should hop onto the pacer queue. A failed picture is skipped without
    // advancing the step. The default maker is makeTestFrame.
    TestPattern(platform::Executor& queue, int width, int height, int fps, Offer offer, FrameMaker maker = {});
    ~TestPattern();
    TestPattern(const TestPattern&) = delete;
    TestPattern& operator=(const TestPattern&) = delete;

    void cancel();

private:
    std::shared_ptr<platform::Timer> timer_;
};

}  // namespace vorlane
