// Pictures of the desktop: JPEG previews (libturbojpeg), icons read and
// written as RGBA PNG (libpng) and scaling (libyuv).

#include "Platform/DesktopImage.hpp"

#include <libyuv/scale_argb.h>
#include <png.h>
#include <turbojpeg.h>

#include <memory>

namespace platform {

std::optional<Bytes> encodeJpeg(const BgraImage& image, int quality) {
    if (image.width < 1 || image.height < 1 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
        return std::nullopt;
    std::unique_ptr<void, int (*)(tjhandle)> compressor(tjInitCompress(), tjDestroy);
    if (!compressor) return std::nullopt;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(compressor.get(), image.pixels.data(), image.width, image.width * 4, image.height,
                               TJPF_BGRA, &out, &size, TJSAMP_420, quality, TJFLAG_FASTDCT);
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(out, tjFree);
    if (rc != 0 || !out) return std::nullopt;
    return Bytes(out, out + size);
}

namespace desktop_image {

std::optional<BgraImage> scaled(const BgraImage& image, int width, int height) {
    if (image.width < 1 || image.height < 1 || width < 1 || height < 1) return std::nullopt;
    BgraImage out;
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    if (libyuv::ARGBScale(image.pixels.data(), image.width * 4, image.width, image.height, out.pixels.data(),
                          width * 4, width, height, libyuv::kFilterBox) != 0)
        return std::nullopt;
    return out;
}

std::optional<BgraImage> readPng(const std::string& path) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return std::nullopt;
    png.format = PNG_FORMAT_BGRA;
    BgraImage image;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.pixels.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
        png_image_free(&png);
        return std::nullopt;
    }
    return image;
}

std::optional<Bytes> writePng(const BgraImage& image) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_BGRA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels.data(), 0, nullptr)) return std::nullopt;
    Bytes out(size);
    if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.pixels.data(), 0, nullptr)) return std::nullopt;
    out.resize(size);
    return out;
}

}  // namespace desktop_image
}  // namespace platform
