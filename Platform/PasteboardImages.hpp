#pragma once

// Pictures on the pasteboard: PNG, TIFF and JPEG read into pixels, and pixels
// written as PNG and TIFF (what a copied picture carries for other apps).

#include "Platform/Bytes.hpp"

#include <optional>

namespace platform::pasteboard_image {

// 8-bit RGBA, rows top to bottom without padding.
struct Rgba {
    int width = 0;
    int height = 0;
    Bytes pixels;
};

bool isPng(ByteView bytes);
// PNG, TIFF or JPEG bytes as pixels; nothing for other or broken data.
std::optional<Rgba> decode(ByteView bytes);
std::optional<Bytes> encodePng(const Rgba& image);
std::optional<Bytes> encodeTiff(const Rgba& image);

}  // namespace platform::pasteboard_image
