#pragma once

// What the host agrees to stream for one hello: sizes the encoder can make,
// and a ceiling on what one session's pictures cost.

#include "Ostrel/Wire/Hello.hpp"

#include <cstdint>

namespace vorlane::streamLimits {

inline constexpr int maxSide = 8192;

// Each side from the encoder's smallest picture to 8192 pixels, and a frame
// rate of at least 1.
bool usable(const ostrel::Hello& hello);

// The hello with its frame rate lowered, when needed, so that the working
// width x height x frames a second stays within `maxPixelRate`; never below 1.
ostrel::Hello withinPixelRate(ostrel::Hello hello, std::int64_t maxPixelRate);

}  // namespace vorlane::streamLimits
