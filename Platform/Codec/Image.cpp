/*
 * Makes and reads QR codes, scales BGRA pictures, and converts pictures to and from PNG and to
 * JPEG. Grey and BGRA encoding share one PNG writer and the three decoders share one reader, while
 * RGBA encoding drives libpng's lower-level interface to control its speed. Picture sizes are
 * checked against the pixel buffer before raw pointers reach a C library, because those libraries
 * cannot see where the buffer ends. Failures come back as nothing, and no state is kept between
 * calls.
 */
#include "Platform/Codec/Image.hpp"

#include <libyuv/scale_argb.h>
#include <png.h>
#include <qrencode.h>
#include <turbojpeg.h>
#include <zbar.h>

#include <csetjmp>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace platform::image {

std::optional<ModuleMatrix> qrEncode(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // The length is passed explicitly, so zero bytes inside the text are encoded too. Version 0
    // lets the library pick the symbol size.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code || code->width <= 0) return std::nullopt;
    const int side = code->width;
    ModuleMatrix modules(static_cast<std::size_t>(side), std::vector<bool>(static_cast<std::size_t>(side)));
    // The lowest bit of each byte is the module's colour; the other bits are the library's own
    // flags and are masked off. With a side of 21, row 2, column 3 is byte 45.
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c) modules[r][c] = (code->data[r * side + c] & 1) != 0;
    return modules;
}

namespace {

// One PNG in memory from rows without padding, `channels` bytes a pixel.
std::optional<Bytes> writePng(int width, int height, png_uint_32 format, std::size_t channels, const Bytes& pixels) {
    // The factors are widened before multiplying: 50000 x 50000 pixels would overflow an int.
    if (width <= 0 || height <= 0 ||
        pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * channels)
        return std::nullopt;
    // Zeroing also clears libpng's internal pointer, so png_image_free can be called after any
    // failure.
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(width);
    png.height = static_cast<png_uint_32>(height);
    png.format = format;
    const auto stride = static_cast<png_int_32>(static_cast<std::size_t>(width) * channels);
    png_alloc_size_t size = 0;
    // With no buffer this call only works out the encoded size; the second call below writes the
    // bytes.
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, pixels.data(), stride, nullptr)) {
        png_image_free(&png);
        return std::nullopt;
    }
    Bytes out(size);
    if (!png_image_write_to_memory(&png, out.data(), &size, 0, pixels.data(), stride, nullptr)) {
        png_image_free(&png);
        return std::nullopt;
    }
    out.resize(size);
    return out;
}

// Any PNG turned into `format`: its size and pixels, or nothing.
std::optional<std::pair<std::pair<int, int>, Bytes>> readPng(ByteView bytes, png_uint_32 format) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    // Reads the header only, which fills in the width and height that the buffer size needs.
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
        png_image_free(&png);
        return std::nullopt;
    }
    // Must come after the header is read, since that call sets the format to the file's own, and
    // before PNG_IMAGE_SIZE, which depends on it.
    png.format = format;
    Bytes pixels(PNG_IMAGE_SIZE(png));
    // Stride 0 means rows without padding. With no background colour, a format without alpha is
    // composited onto what the buffer already holds; it starts as zeros, so transparent parts turn
    // black in a grey picture.
    if (!png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&png);
        return std::nullopt;
    }
    return std::pair{std::pair{static_cast<int>(png.width), static_cast<int>(png.height)}, std::move(pixels)};
}

}  // namespace

std::optional<Bytes> encodePng(const GreyImage& image) {
    return writePng(image.width, image.height, PNG_FORMAT_GRAY, 1, image.pixels);
}

std::optional<GreyImage> decodePng(ByteView bytes) {
    // libpng does the conversion, so colour, palette and 16-bit files arrive as one grey byte a
    // pixel.
    auto read = readPng(bytes, PNG_FORMAT_GRAY);
    if (!read) return std::nullopt;
    return GreyImage{read->first.first, read->first.second, std::move(read->second)};
}

std::optional<Bytes> encodePng(const RgbaImage& image) {
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
        return std::nullopt;
    // Written with the fastest compression: a pointer picture is drawn on the
    // main thread at every change of shape.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return std::nullopt;
    png_infop info = png_create_info_struct(png);
    Bytes out;
    std::vector<png_const_bytep> rows(static_cast<std::size_t>(image.height));
    // Row pointers into the caller's pixels, not copies. The vector is filled before setjmp, so a
    // jump skips no destructor.
    for (int y = 0; y < image.height; ++y) rows[y] = image.pixels.data() + static_cast<std::size_t>(y) * image.width * 4;
    // libpng reports errors by longjmp; nothing with a destructor is made
    // between here and the end of the write.
    if (!info || setjmp(png_jmpbuf(png))) {
        // Reached when the info struct could not be made, and again by the jump from any later
        // libpng error; bytes already gathered in `out` are dropped.
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return std::nullopt;
    }
    // libpng delivers the encoded stream in pieces, which are appended to `out` in order;
    // png_get_io_ptr returns the pointer given here.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t length) {
            auto* bytes = static_cast<Bytes*>(png_get_io_ptr(p));
            bytes->insert(bytes->end(), data, data + length);
        },
        nullptr);
    png_set_compression_level(png, 1);
    // Filtering would cost time on each row for a smaller file, so it is switched off along with
    // the low compression level.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The order is fixed: the header must be set before the info is written, the rows follow, and
    // png_write_end adds the closing chunk.
    png_write_info(png, info);
    png_write_image(png, const_cast<png_bytepp>(rows.data()));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::optional<RgbaImage> decodeRgbaPng(ByteView bytes) {
    auto read = readPng(bytes, PNG_FORMAT_RGBA);
    if (!read) return std::nullopt;
    return RgbaImage{read->first.first, read->first.second, std::move(read->second)};
}

namespace {

// Guards the raw reads in scaled and encodeJpeg; the BGRA PNG path relies on the same test inside
// writePng.
bool wellFormed(const BgraImage& image) {
    return image.width > 0 && image.height > 0 &&
           image.pixels.size() == static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4;
}

}  // namespace

std::optional<Bytes> encodePng(const BgraImage& image) {
    return writePng(image.width, image.height, PNG_FORMAT_BGRA, 4, image.pixels);
}

std::optional<BgraImage> decodeBgraPng(ByteView bytes) {
    auto read = readPng(bytes, PNG_FORMAT_BGRA);
    if (!read) return std::nullopt;
    return BgraImage{read->first.first, read->first.second, std::move(read->second)};
}

std::optional<BgraImage> scaled(const BgraImage& image, int width, int height) {
    if (!wellFormed(image) || width < 1 || height < 1) return std::nullopt;
    BgraImage out;
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    // libyuv's ARGB names the little-endian word, which is B, G, R, A in memory, so no channels
    // need swapping. Strides are in bytes: 7680 for a width of 1920. The box filter averages
    // source pixels when shrinking.
    if (libyuv::ARGBScale(image.pixels.data(), image.width * 4, image.width, image.height, out.pixels.data(),
                          width * 4, width, height, libyuv::kFilterBox) != 0)
        return std::nullopt;
    return out;
}

std::optional<Bytes> encodeJpeg(const BgraImage& image, int quality) {
    if (!wellFormed(image)) return std::nullopt;
    std::unique_ptr<void, int (*)(tjhandle)> compressor(tjInitCompress(), tjDestroy);
    if (!compressor) return std::nullopt;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // Starting with a null `out` makes the library allocate the buffer itself. 4:2:0 sampling
    // stores colour at half the width and half the height.
    const int rc = tjCompress2(compressor.get(), image.pixels.data(), image.width, image.width * 4, image.height,
                               TJPF_BGRA, &out, &size, TJSAMP_420, quality, TJFLAG_FASTDCT);
    // Takes ownership before the result is checked, so the buffer is released on failure too.
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(out, tjFree);
    if (rc != 0 || !out) return std::nullopt;
    return Bytes(out, out + size);
}

std::optional<std::string> readQrCode(const GreyImage& image) {
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height))
        return std::nullopt;
    std::unique_ptr<zbar::zbar_image_scanner_t, decltype(&zbar::zbar_image_scanner_destroy)> scanner(
        zbar::zbar_image_scanner_create(), &zbar::zbar_image_scanner_destroy);
    if (!scanner) return std::nullopt;
    // All symbologies are switched off first and QR alone back on; the other way round, this call
    // would disable QR as well.
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    // Hand back the encoded bytes as they are rather than a guessed charset.
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_BINARY, 1);
    std::unique_ptr<zbar::zbar_image_t, decltype(&zbar::zbar_image_destroy)> frame(zbar::zbar_image_create(),
                                                                                 &zbar::zbar_image_destroy);
    if (!frame) return std::nullopt;
    // Y800 is one grey byte a pixel, which matches GreyImage's layout.
    zbar::zbar_image_set_format(frame.get(), zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(frame.get(), static_cast<unsigned>(image.width), static_cast<unsigned>(image.height));
    // zbar reads the buffer in place; the image outlives the scan.
    zbar::zbar_image_set_data(frame.get(), image.pixels.data(), image.pixels.size(), nullptr);
    // A negative result is an error and zero means no symbol was found; callers cannot tell them
    // apart.
    if (zbar::zbar_scan_image(scanner.get(), frame.get()) <= 0) return std::nullopt;
    const zbar::zbar_symbol_t* symbol = zbar::zbar_image_first_symbol(frame.get());
    if (!symbol) return std::nullopt;
    const char* data = zbar::zbar_symbol_get_data(symbol);
    if (!data) return std::nullopt;
    // The data belongs to the scanned image, freed on return, so it is copied out. The explicit
    // length keeps any zero bytes.
    return std::string(data, zbar::zbar_symbol_get_data_length(symbol));
}

}  // namespace platform::image
