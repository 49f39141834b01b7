#include "Platform/PixelBuffer.hpp"

namespace platform {

namespace {

// Rows start on 64-byte boundaries, as the capture and the encoder's
// vector code expect.
constexpr std::size_t rowAlignment = 64;

std::size_t aligned(std::size_t bytes) { return (bytes + rowAlignment - 1) / rowAlignment * rowAlignment; }

}  // namespace

struct PixelBuffer::Private {};

std::shared_ptr<PixelBuffer> PixelBuffer::make(int width, int height) {
    if (width < 1 || height < 1 || width > maxSide || height > maxSide) return nullptr;
    return std::make_shared<PixelBuffer>(Private{}, width, height);
}

PixelBuffer::PixelBuffer(const Private&, int width, int height)
    : width_(width),
      height_(height),
      lumaStride_(aligned(static_cast<std::size_t>(width))),
      chromaStride_(aligned(static_cast<std::size_t>(width + 1) / 2 * 2)),
      luma_(lumaStride_ * static_cast<std::size_t>(height)),
      chroma_(chromaStride_ * static_cast<std::size_t>((height + 1) / 2)) {}

}  // namespace platform
