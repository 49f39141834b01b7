#pragma once

// A ceiling on what one session's pictures cost.

#include "Ostrel/Wire/Hello.hpp"

#include <cstdint>

namespace vorlane::streamLimits {

// Width x height x frames a second: by default what 3840 x 2160 at 120 fps asks.
inline constexpr std::int64_t defaultMaxPixelRate = 3840LL * 2160 * 120;

// The hello with its frame rate lowered, when needed, so that the working
// width x height x frames a second stays within `maxPixelRate`; never below 1.
ostrel::Hello withinPixelRate(ostrel::Hello hello, std::int64_t maxPixelRate);

}  // namespace vorlane::streamLimits
