/*
 * Turns PNG, TIFF and JPEG bytes into straight RGBA pixels, and pixels back into PNG or TIFF.
 * `decode` picks the reader by the first bytes, and the readers refuse an oversized picture before
 * making room for its pixels. TIFF goes both ways through libtiff client callbacks over a `Memory`
 * buffer, so no file is involved. Failures come back as an empty optional, after the library
 * handle has been released.
 */
#include "Platform/Desktop/PasteboardImages.hpp"

#include "Platform/Codec/Image.hpp"

#include <tiffio.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace platform::pasteboard_image {

namespace {

// Larger pictures are refused rather than held as pixels.
constexpr std::int64_t maxPixels = 100'000'000;

// The first two bytes give the byte order and the number 42 follows in that order: 42, 0 after II
// and 0, 42 after MM.
bool isTiff(ByteView bytes) {
    return bytes.size() >= 4 && ((bytes[0] == 'I' && bytes[1] == 'I' && bytes[2] == 42 && bytes[3] == 0) ||
                                 (bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0 && bytes[3] == 42));
}

bool isJpeg(ByteView bytes) { return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF; }

std::optional<Rgba> decodePng(ByteView bytes) {
    // The size from the header first: a huge picture is refused before its pixels are.
    if (bytes.size() < 24) return std::nullopt;
    auto be32 = [&](std::size_t at) {
        return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) | (std::uint32_t{bytes[at + 2]} << 8) |
               bytes[at + 3];
    };
    // After the 8-byte signature and the 8 bytes of the first chunk's length and type, the width
    // stands at 16 and the height at 20. 20000 by 5000 is exactly the limit and passes; 20000 by
    // 5001 does not.
    if (std::int64_t{be32(16)} * be32(20) > maxPixels) return std::nullopt;
    return platform::image::decodeRgbaPng(bytes);
}

std::optional<Rgba> decodeJpeg(ByteView bytes) {
    tjhandle handle = tjInitDecompress();
    if (!handle) return std::nullopt;
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    std::optional<Rgba> out;
    if (tjDecompressHeader3(handle, bytes.data(), static_cast<unsigned long>(bytes.size()), &width, &height,
                            &subsampling, &colorspace) == 0 &&
        width > 0 && height > 0 && std::int64_t{width} * height <= maxPixels) {
        Rgba image{width, height, Bytes(static_cast<std::size_t>(width) * height * 4)};
        // Pitch 0 means rows packed at width * 4 bytes, the layout `image.pixels` was sized for.
        // `out` stays empty when the decoder reports a failure.
        if (tjDecompress2(handle, bytes.data(), static_cast<unsigned long>(bytes.size()), image.pixels.data(), width, 0,
                          height, TJPF_RGBA, 0) == 0)
            out = std::move(image);
    }
    tjDestroy(handle);
    return out;
}

// libtiff reads and writes through these over a byte buffer.
struct Memory {
    Bytes bytes;
    // May stand past the end after a seek: reads then give nothing, and a write grows the buffer
    // to reach it.
    std::size_t at = 0;
};

tsize_t memRead(thandle_t h, tdata_t data, tsize_t size) {
    auto* m = static_cast<Memory*>(h);
    // The inner min keeps the subtraction from wrapping when `at` is past the end. With 100 bytes
    // held, asking for 20 at 90 gives 10, and at 120 gives 0.
    const auto n = std::min<std::size_t>(static_cast<std::size_t>(size), m->bytes.size() - std::min(m->at, m->bytes.size()));
    if (n > 0) std::memcpy(data, m->bytes.data() + m->at, n);
    m->at += n;
    return static_cast<tsize_t>(n);
}
// Overwrites in place and grows only past the end, since libtiff seeks back to fill in offsets it
// could not know earlier.
tsize_t memWrite(thandle_t h, tdata_t data, tsize_t size) {
    auto* m = static_cast<Memory*>(h);
    const auto n = static_cast<std::size_t>(size);
    if (m->at + n > m->bytes.size()) m->bytes.resize(m->at + n);
    std::memcpy(m->bytes.data() + m->at, data, n);
    m->at += n;
    return size;
}
toff_t memSeek(thandle_t h, toff_t offset, int whence) {
    auto* m = static_cast<Memory*>(h);
    std::int64_t base = whence == SEEK_CUR ? static_cast<std::int64_t>(m->at)
                        : whence == SEEK_END ? static_cast<std::int64_t>(m->bytes.size())
                                             : 0;
    // The offset type is unsigned, so a step back arrives as a huge number; read as signed, -8
    // from the end of 100 bytes gives 92.
    const std::int64_t target = base + static_cast<std::int64_t>(offset);
    if (target < 0) return static_cast<toff_t>(-1);
    m->at = static_cast<std::size_t>(target);
    return static_cast<toff_t>(target);
}
int memClose(thandle_t) { return 0; }
toff_t memSize(thandle_t h) { return static_cast<toff_t>(static_cast<Memory*>(h)->bytes.size()); }
// 0 says that mapping is not available, which leaves libtiff to read through `memRead`.
int memMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void memUnmap(thandle_t, tdata_t, toff_t) {}

void quiet(const char*, const char*, va_list) {}

// These handlers are global to libtiff, so its other users in the process fall silent too.
void silenceTiff() {
    TIFFSetErrorHandler(quiet);
    TIFFSetWarningHandler(quiet);
}

std::optional<Rgba> decodeTiff(ByteView bytes) {
    silenceTiff();
    Memory memory{Bytes(bytes.begin(), bytes.end()), 0};
    TIFF* tiff = TIFFClientOpen("pasteboard", "rm", &memory, memRead, memWrite, memSeek, memClose, memSize, memMap,
                                memUnmap);
    if (!tiff) return std::nullopt;
    // A missing tag leaves its 0 in place, and the size test below then refuses the picture.
    std::uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    // The RGBA reader premultiplies unassociated alpha; it is taken back out.
    std::uint16_t extraCount = 0;
    std::uint16_t* extraKinds = nullptr;
    bool unassociated = false;
    if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds) && extraKinds)
        for (std::uint16_t i = 0; i < extraCount; ++i) unassociated |= extraKinds[i] == EXTRASAMPLE_UNASSALPHA;
    std::optional<Rgba> out;
    if (width > 0 && height > 0 && std::int64_t{width} * height <= maxPixels) {
        std::vector<std::uint32_t> raster(static_cast<std::size_t>(width) * height);
        if (TIFFReadRGBAImageOriented(tiff, width, height, raster.data(), ORIENTATION_TOPLEFT, 0)) {
            Rgba image{static_cast<int>(width), static_cast<int>(height), Bytes(raster.size() * 4)};
            for (std::size_t i = 0; i < raster.size(); ++i) {
                image.pixels[i * 4] = static_cast<std::uint8_t>(TIFFGetR(raster[i]));
                image.pixels[i * 4 + 1] = static_cast<std::uint8_t>(TIFFGetG(raster[i]));
                image.pixels[i * 4 + 2] = static_cast<std::uint8_t>(TIFFGetB(raster[i]));
                image.pixels[i * 4 + 3] = static_cast<std::uint8_t>(TIFFGetA(raster[i]));
                const unsigned alpha = image.pixels[i * 4 + 3];
                // Alpha 0 has no colour to recover and would divide by zero; 255 changes nothing.
                // At alpha 128 a stored 100 becomes (25500 + 64) / 128 = 199, while 130 would
                // become 259 and is held to 255.
                if (unassociated && alpha > 0 && alpha < 255)
                    for (int c = 0; c < 3; ++c)
                        image.pixels[i * 4 + c] =
                            static_cast<std::uint8_t>(std::min(255u, (image.pixels[i * 4 + c] * 255u + alpha / 2) / alpha));
            }
            out = std::move(image);
        }
    }
    TIFFClose(tiff);
    return out;
}

// `encodeTiff` steps through the pixels by width and height alone, so a shorter buffer would be
// read past its end.
bool valid(const Rgba& image) {
    return image.width > 0 && image.height > 0 &&
           image.pixels.size() == static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4;
}

}  // namespace

bool isPng(ByteView bytes) {
    return bytes.size() >= 4 && bytes[0] == 0x89 && bytes[1] == 0x50 && bytes[2] == 0x4E && bytes[3] == 0x47;
}

std::optional<Rgba> decode(ByteView bytes) {
    if (isPng(bytes)) return decodePng(bytes);
    if (isTiff(bytes)) return decodeTiff(bytes);
    if (isJpeg(bytes)) return decodeJpeg(bytes);
    return std::nullopt;
}

std::optional<Bytes> encodePng(const Rgba& image) { return platform::image::encodePng(image); }

std::optional<Bytes> encodeTiff(const Rgba& image) {
    if (!valid(image)) return std::nullopt;
    silenceTiff();
    Memory memory;
    TIFF* tiff = TIFFClientOpen("pasteboard", "wm", &memory, memRead, memWrite, memSeek, memClose, memSize, memMap,
                                memUnmap);
    if (!tiff) return std::nullopt;
    const auto width = static_cast<std::uint32_t>(image.width), height = static_cast<std::uint32_t>(image.height);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    // Declares the alpha as not premultiplied; `decodeTiff` looks for this mark to undo the
    // reader's premultiplying.
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
    // The default strip size is worked out from the size of a row, so the fields above must be set
    // first.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
    bool good = true;
    for (std::uint32_t row = 0; row < height && good; ++row) {
        // The cast to size_t keeps the row offset from wrapping at 4 GiB; the const_cast is there
        // because the libtiff call takes a mutable pointer.
        auto* line = const_cast<std::uint8_t*>(image.pixels.data() + static_cast<std::size_t>(row) * width * 4);
        good = TIFFWriteScanline(tiff, line, row, 0) >= 0;
    }
    // Closing writes what is still buffered and the directory into `memory`, so the bytes are
    // complete only after it.
    TIFFClose(tiff);
    if (!good) return std::nullopt;
    return std::move(memory.bytes);
}

}  // namespace platform::pasteboard_image
