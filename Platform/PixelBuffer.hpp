#pragma once

// A two-plane 4:2:0 picture: full-size luma, then interleaved Cb/Cr at half
// size both ways, video range (NV12). Capture fills these and the encoder
// reads them; readers step rows by the strides.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

class PixelBuffer {
public:
    // Largest side make() accepts.
    static constexpr int maxSide = 16384;

    // Sides must be at least 1; every byte starts 0.
    PixelBuffer(int width, int height);
    // A buffer of this size, or null when a side is not between 1 and maxSide.
    static std::shared_ptr<PixelBuffer> make(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    std::uint8_t* luma() { return bytes_.data(); }
    const std::uint8_t* luma() const { return bytes_.data(); }
    int lumaStride() const { return width_; }
    std::uint8_t* chroma() { return bytes_.data() + static_cast<std::size_t>(width_) * height_; }
    const std::uint8_t* chroma() const { return bytes_.data() + static_cast<std::size_t>(width_) * height_; }
    int chromaStride() const { return ((width_ + 1) / 2) * 2; }
    int chromaHeight() const { return (height_ + 1) / 2; }

private:
    int width_, height_;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace platform
