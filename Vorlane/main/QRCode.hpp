#pragma once

#include "Platform/Codec/Bytes.hpp"
#include "Platform/Codec/Image.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vorlane {

// The QR symbol of a text (error-correction level M), drawn as a grey image
// with a white quiet zone, as PNG, and read back.
class QRCode {
public:
    // Nothing when the text cannot be encoded (empty, or over the capacity).
    static std::optional<QRCode> make(std::string_view text);

    // Rows top to bottom, true for a dark module; the symbol's modules only.
    const platform::image::ModuleMatrix& modules() const { return modules_; }

    // Square, scale × (n + 2 × quietZone) pixels a side: white 255, black 0.
    std::optional<platform::image::GreyImage> image(int scale, int quietZone) const;
    // The PNG of image(10, 4).
    std::optional<platform::Bytes> pngData() const;
    // The text a barcode reader finds in image(10, 4).
    std::optional<std::string> decodedBySystem() const;

private:
    explicit QRCode(platform::image::ModuleMatrix modules) : modules_(std::move(modules)) {}

    platform::image::ModuleMatrix modules_;
};

}  // namespace vorlane
