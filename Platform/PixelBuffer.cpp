/*
 * Sizes and allocates the one block that holds both planes.
 */
#include "Platform/PixelBuffer.hpp"

namespace platform {

// Odd sides round up: 5 by 3 takes 15 luma and 6 * 2 chroma bytes.
PixelBuffer::PixelBuffer(int width, int height)
    : width_(width),
      height_(height),
      bytes_(static_cast<std::size_t>(width) * height + static_cast<std::size_t>((width + 1) / 2) * 2 * ((height + 1) / 2)) {}

std::shared_ptr<PixelBuffer> PixelBuffer::make(int width, int height) {
    if (width < 1 || height < 1 || width > maxSide || height > maxSide) return nullptr;
    return std::make_shared<PixelBuffer>(width, height);
}

}  // namespace platform
