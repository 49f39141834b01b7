#include "Vorlane/Server/StreamLimits.hpp"

#include "Vorlane/Session/DisplayPlan.hpp"

#include <algorithm>

namespace vorlane::streamLimits {

ostrel::Hello withinPixelRate(ostrel::Hello hello, std::int64_t maxPixelRate) {
    const std::int64_t pixels = static_cast<std::int64_t>(workingSize(hello.pixelWidth)) * workingSize(hello.pixelHeight);
    const std::int64_t fps = std::max<std::int64_t>(1, maxPixelRate / std::max<std::int64_t>(pixels, 1));
    if (hello.fps > fps) hello.fps = static_cast<std::uint8_t>(fps);
    return hello;
}

}  // namespace vorlane::streamLimits
