#pragma once

// A picture in the two-plane 4:2:0 video-range layout (NV12): a luma plane of
// width x height bytes and a plane of interleaved Cb/Cr pairs at half the size
// in each direction. Rows are padded, so a plane's bytes per row can exceed
// what the picture uses; readers walk rows by bytesPerRow, never by width.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

class PixelBuffer {
public:
    enum Plane : int { luma = 0, chroma = 1 };

    // Largest side a buffer may have.
    static constexpr int maxSide = 16384;

    // A buffer of this size with every byte 0, or null when a side is not
    // between 1 and maxSide.
    static std::shared_ptr<PixelBuffer> make(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }

    // Rows of the plane: height for luma, (height + 1) / 2 for chroma.
    int planeHeight(Plane plane) const { return plane == luma ? height_ : (height_ + 1) / 2; }
    // Bytes from one row's start to the next; at least width (luma) or the
    // even width rounded up (chroma).
    std::size_t bytesPerRow(Plane plane) const { return plane == luma ? lumaStride_ : chromaStride_; }

    std::uint8_t* plane(Plane plane) { return plane == luma ? luma_.data() : chroma_.data(); }
    const std::uint8_t* plane(Plane plane) const { return plane == luma ? luma_.data() : chroma_.data(); }
    std::uint8_t* row(Plane plane, int index) { return this->plane(plane) + bytesPerRow(plane) * static_cast<std::size_t>(index); }
    const std::uint8_t* row(Plane plane, int index) const {
        return this->plane(plane) + bytesPerRow(plane) * static_cast<std::size_t>(index);
    }

    struct Private;
    PixelBuffer(const Private&, int width, int height);

private:
    int width_;
    int height_;
    std::size_t lumaStride_;
    std::size_t chromaStride_;
    std::vector<std::uint8_t> luma_;
    std::vector<std::uint8_t> chroma_;
};

}  // namespace platform
