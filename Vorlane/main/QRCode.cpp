/*
 * Turns a text into a matrix of modules and derives the other forms from it: make builds the
 * matrix, image paints it, and pngData and decodedBySystem each paint afresh before encoding or
 * reading back.
 */
#include "Vorlane/main/QRCode.hpp"

#include <algorithm>
#include <limits>

namespace vorlane {

std::optional<QRCode> QRCode::make(std::string_view text) {
    auto modules = platform::image::qrEncode(text);
    if (!modules || modules->empty()) return std::nullopt;
    const bool anyDark = std::any_of(modules->begin(), modules->end(),
                                     [](const auto& row) { return std::find(row.begin(), row.end(), true) != row.end(); });
    // A matrix without one dark module counts as a failed encoding too.
    if (!anyDark) return std::nullopt;
    return QRCode(std::move(*modules));
}

std::optional<platform::image::GreyImage> QRCode::image(int scale, int quietZone) const {
    const long long n = static_cast<long long>(modules_.size());
    const long long side = static_cast<long long>(scale) * (n + 2LL * quietZone);
    // The limit of 32768 keeps side * side at 2^30 bytes or less. A 21-module symbol at scale 10
    // with quiet zone 4 gives 10 * (21 + 8) = 290 pixels.
    if (scale <= 0 || quietZone < 0 || side <= 0 || side > 32768) return std::nullopt;
    platform::image::GreyImage out;
    out.width = out.height = static_cast<int>(side);
    out.pixels.assign(static_cast<std::size_t>(side * side), 255);
    for (std::size_t r = 0; r < modules_.size(); ++r) {
        for (std::size_t c = 0; c < modules_[r].size(); ++c) {
            if (!modules_[r][c]) continue;
            // The quiet zone shifts each module: at scale 10 and quiet zone 4, column 0 starts at
            // pixel 40.
            const long long left = scale * (quietZone + static_cast<long long>(c));
            const long long top = scale * (quietZone + static_cast<long long>(r));
            for (long long y = top; y < top + scale; ++y)
                std::fill_n(out.pixels.begin() + static_cast<std::ptrdiff_t>(y * side + left), scale, 0);
        }
    }
    return out;
}

std::optional<platform::Bytes> QRCode::pngData() const {
    auto drawn = image(10, 4);
    if (!drawn) return std::nullopt;
    return platform::image::encodePng(*drawn);
}

std::optional<std::string> QRCode::decodedBySystem() const {
    auto drawn = image(10, 4);
    if (!drawn) return std::nullopt;
    return platform::image::readQrCode(*drawn);
}

}  // namespace vorlane
