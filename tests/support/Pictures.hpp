#pragma once

// Small pictures for tests of the pasteboard and the clipboard.

#include "Platform/Desktop/PasteboardImages.hpp"

#include <cstdint>

namespace tessary_test {

// A PNG of one flat grey, fully opaque.
inline platform::Bytes pngOf(int width, int height, std::uint8_t shade = 200) {
    platform::pasteboard_image::Rgba image{width, height, platform::Bytes(static_cast<std::size_t>(width * height) * 4, shade)};
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
    return *platform::pasteboard_image::encodePng(image);
}

}  // namespace tessary_test
