#include "Vorlane/Screen/TestFrame.hpp"

#include <algorithm>
#include <cstring>

namespace vorlane {

std::shared_ptr<platform::PixelBuffer> makeTestFrame(int width, int height, int step) {
    using platform::PixelBuffer;
    auto buffer = PixelBuffer::make(width, height);
    if (!buffer) return nullptr;
    const std::size_t span = std::min(static_cast<std::size_t>(width), buffer->bytesPerRow(PixelBuffer::luma));
    for (int i = 0; i < buffer->planeHeight(PixelBuffer::luma); ++i) {
        // Computed in 64 bits and kept non-negative, so any step gives a level of 16 to 215.
        const long long level = ((static_cast<long long>(step) * 4 + i / 8) % 200 + 200) % 200 + 16;
        std::memset(buffer->row(PixelBuffer::luma, i), static_cast<int>(level), span);
    }
    std::memset(buffer->plane(PixelBuffer::chroma), 128,
                buffer->bytesPerRow(PixelBuffer::chroma) * static_cast<std::size_t>(buffer->planeHeight(PixelBuffer::chroma)));
    return buffer;
}

}  // namespace vorlane
