#pragma once

// Pictures on the pasteboard: PNG, TIFF and JPEG read into pixels, and pixels
// written as PNG and TIFF (what a copied picture carries for other apps).

#include "Platform/Codec/Bytes.hpp"
#include "Platform/Codec/Image.hpp"

#include <optional>

namespace platform::pasteboard_image {

// 8-bit straight RGBA, rows top to bottom without padding.
using Rgba = platform::image::RgbaImage;

bool isPng(ByteView bytes);
// PNG, TIFF or JPEG bytes as pixels; nothing for other or broken data.
std::optional<Rgba> decode(ByteView bytes);
std::optional<Bytes> encodePng(const Rgba& image);
std::optional<Bytes> encodeTiff(const Rgba& image);

}  // namespace platform::pasteboard_image
