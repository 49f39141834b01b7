#pragma once

// The generated picture of moving grey bands that the self-test encodes and
// a session's test pattern shows in place of a captured display.

#include "Platform/Display/Capture.hpp"

#include <memory>

namespace vorlane {

// Luma row i holds (step * 4 + i / 8) mod 200 + 16 over min(width, bytes per
// row) bytes, the chroma plane 128 throughout; null when no buffer of that
// size can be made.
std::shared_ptr<platform::PixelBuffer> makeTestFrame(int width, int height, int step);

}  // namespace vorlane
