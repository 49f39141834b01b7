#include "Vorlane/Screen/TestFrame.hpp"

#include "Platform/Display/Video.hpp"

#include <algorithm>
#include <cstring>

namespace vorlane {

std::shared_ptr<platform::PixelBuffer> makeTestFrame(int width, int height, int step) {
    using platform::PixelBuffer;
    // Sizes no picture can have, or no encoder take, give nothing.
    if (width < 1 || height < 1 || width > platform::maxPictureSide || height > platform::maxPictureSide) return nullptr;
    auto buffer = std::make_shared<PixelBuffer>(width, height);
    const std::size_t span = static_cast<std::size_t>(std::min(width, buffer->lumaStride()));
    for (int i = 0; i < buffer->height(); ++i) {
        // Computed in 64 bits and kept non-negative, so any step gives a level of 16 to 215.
        const long long level = ((static_cast<long long>(step) * 4 + i / 8) % 200 + 200) % 200 + 16;
        std::memset(buffer->luma() + static_cast<std::size_t>(i) * buffer->lumaStride(), static_cast<int>(level), span);
    }
    std::memset(buffer->chroma(), 128, static_cast<std::size_t>(buffer->chromaStride()) * buffer->chromaHeight());
    return buffer;
}

}  // namespace vorlane
