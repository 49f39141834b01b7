/*
 * Turns text into QR modules, pixels into PNG files and back, and grey images into the text of a
 * QR code, using libqrencode, libpng and zbar. Each function is independent, keeps no state
 * between calls and returns nullopt on failure or unusable input. Pixel buffers are tightly packed
 * rows, so the functions that accept pixels first check the buffer length against the dimensions,
 * because the libraries work from those dimensions.
 */
#include "Platform/Image.hpp"

#include <png.h>
#include <qrencode.h>
#include <zbar.h>

#include <cstring>
#include <memory>

namespace platform::image {

std::optional<ModuleMatrix> qrEncode(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // Version 0 lets libqrencode pick the smallest symbol that fits at error correction level M.
    // The result is null when encoding fails, for example when the text is too long for any
    // symbol.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code || code->width <= 0) return std::nullopt;
    const int side = code->width;
    ModuleMatrix modules(static_cast<std::size_t>(side), std::vector<bool>(static_cast<std::size_t>(side)));
    // The library stores one byte per module, row after row, and only the lowest bit says dark or
    // light; the other bits describe the module's role and must be masked off.
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c) modules[r][c] = (code->data[r * side + c] & 1) != 0;
    return modules;
}

std::optional<Bytes> encodePng(const GreyImage& image) {
    return encodePngPixels(image.width, image.height, 1, image.pixels);
}

std::optional<Bytes> encodePngPixels(int width, int height, int channels, ByteView pixels) {
    // libpng gets no buffer length and would read past a short one, so the size must match
    // exactly: 10 by 4 RGBA pixels need 160 bytes.
    if (width <= 0 || height <= 0 || (channels != 1 && channels != 4) ||
        pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * static_cast<std::size_t>(channels))
        return std::nullopt;
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(width);
    png.height = static_cast<png_uint_32>(height);
    png.format = channels == 1 ? PNG_FORMAT_GRAY : PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With a null buffer this call only measures, storing the needed byte count in size for the
    // allocation below.
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, pixels.data(), 0, nullptr)) {
        png_image_free(&png);
        return std::nullopt;
    }
    Bytes out(size);
    if (!png_image_write_to_memory(&png, out.data(), &size, 0, pixels.data(), 0, nullptr)) {
        png_image_free(&png);
        return std::nullopt;
    }
    // The second call sets size to the bytes actually written, so any surplus is cut off.
    out.resize(size);
    return out;
}

std::optional<GreyImage> decodePng(ByteView bytes) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
        png_image_free(&png);
        return std::nullopt;
    }
    // The format must be set before the size is computed and the read finished: it makes libpng
    // convert any colour type to one grey byte per pixel, and PNG_IMAGE_SIZE depends on it.
    png.format = PNG_FORMAT_GRAY;
    GreyImage image;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.pixels.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
        png_image_free(&png);
        return std::nullopt;
    }
    return image;
}

std::optional<std::string> readQrCode(const GreyImage& image) {
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height))
        return std::nullopt;
    std::unique_ptr<zbar::zbar_image_scanner_t, decltype(&zbar::zbar_image_scanner_destroy)> scanner(
        zbar::zbar_image_scanner_create(), &zbar::zbar_image_scanner_destroy);
    if (!scanner) return std::nullopt;
    // Order matters: ZBAR_NONE addresses all symbologies, so switching them off after enabling QR
    // codes would disable those too.
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    // Hand back the encoded bytes as they are rather than a guessed charset.
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_BINARY, 1);
    std::unique_ptr<zbar::zbar_image_t, decltype(&zbar::zbar_image_destroy)> frame(zbar::zbar_image_create(),
                                                                                 &zbar::zbar_image_destroy);
    if (!frame) return std::nullopt;
    // Y800 is plain 8-bit grey, the layout the pixels already have.
    zbar::zbar_image_set_format(frame.get(), zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(frame.get(), static_cast<unsigned>(image.width), static_cast<unsigned>(image.height));
    // zbar reads the buffer in place; the image outlives the scan.
    zbar::zbar_image_set_data(frame.get(), image.pixels.data(), image.pixels.size(), nullptr);
    if (zbar::zbar_scan_image(scanner.get(), frame.get()) <= 0) return std::nullopt;
    const zbar::zbar_symbol_t* symbol = zbar::zbar_image_first_symbol(frame.get());
    if (!symbol) return std::nullopt;
    const char* data = zbar::zbar_symbol_get_data(symbol);
    if (!data) return std::nullopt;
    // The length is passed explicitly because binary data may contain zero bytes. Only the first
    // symbol found is returned.
    return std::string(data, zbar::zbar_symbol_get_data_length(symbol));
}

}  // namespace platform::image
