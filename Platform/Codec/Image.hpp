#pragma once

// QR symbols, grey and colour images, PNG and JPEG: making a QR code's module
// matrix, encoding and decoding 8-bit grey, RGBA and BGRA PNG, reading a QR
// code out of a grey image, scaling BGRA pictures (libyuv) and writing them
// as JPEG (libturbojpeg).

#include "Platform/Codec/Bytes.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A picture, 4 bytes a pixel in memory order B, G, R, A (as X servers and
// video code keep them), rows without padding.
struct BgraImage {
    int width = 0;
    int height = 0;
    Bytes pixels;
};

}  // namespace platform

namespace platform::image {

// Rows top to bottom, modules left to right, true for dark. The symbol's own
// modules only, no quiet zone.
using ModuleMatrix = std::vector<std::vector<bool>>;

// The QR symbol of the text's bytes in 8-bit mode at error-correction level M,
// the smallest version that holds it. Nothing for an empty text or one over the
// largest symbol's capacity.
std::optional<ModuleMatrix> qrEncode(std::string_view text);

// 8 bits a pixel, rows top to bottom without padding.
struct GreyImage {
    int width = 0;
    int height = 0;
    Bytes pixels;

    std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// An 8-bit greyscale PNG without alpha, or nothing when it cannot be made.
std::optional<Bytes> encodePng(const GreyImage& image);
// Any PNG, turned into 8-bit grey; nothing when the bytes are no PNG.
std::optional<GreyImage> decodePng(ByteView png);

// 8 bits a sample, straight (not premultiplied) RGBA, rows top to bottom
// without padding.
struct RgbaImage {
    int width = 0;
    int height = 0;
    Bytes pixels;
};

// An 8-bit RGBA PNG, or nothing when it cannot be made (sizes that do not
// match the pixels included).
std::optional<Bytes> encodePng(const RgbaImage& image);
// Any PNG turned into 8-bit RGBA; nothing when the bytes are no PNG.
std::optional<RgbaImage> decodeRgbaPng(ByteView png);

// A PNG of the picture, or nothing when it cannot be made.
std::optional<Bytes> encodePng(const BgraImage& image);
// Any PNG as a BGRA picture; nothing when the bytes are no PNG.
std::optional<BgraImage> decodeBgraPng(ByteView png);
// The picture at width x height pixels (box filtered).
std::optional<BgraImage> scaled(const BgraImage& image, int width, int height);
// The picture as JPEG at `quality` (0 to 100); nothing when it cannot be made.
std::optional<Bytes> encodeJpeg(const BgraImage& image, int quality);

// The text of the first QR code found in the image, or nothing.
std::optional<std::string> readQrCode(const GreyImage& image);

}  // namespace platform::image
