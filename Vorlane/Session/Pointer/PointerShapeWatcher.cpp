#include "Vorlane/Session/Pointer/PointerShapeWatcher.hpp"

#include "Platform/Codec/Image.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <vector>

namespace vorlane {

std::shared_ptr<PointerShapeWatcher> PointerShapeWatcher::make(Source source, platform::Executor& main,
                                                               OnChange onChange) {
    return std::shared_ptr<PointerShapeWatcher>(new PointerShapeWatcher(std::move(source), main, std::move(onChange)));
}

PointerShapeWatcher::PointerShapeWatcher(Source source, platform::Executor& main, OnChange onChange)
    : source_(std::move(source)), main_(main), onChange_(std::move(onChange)) {}

void PointerShapeWatcher::start() {
    assert(main_.isCurrent());
    if (timer) return;
    lastSeed_.reset();
    lastShape_.reset();
    lastSource_ = nullptr;
    // With no source yet the seed is unknown: poll at the quick pace, since a
    // display's cursor will have one.
    const auto source = source_ ? source_() : nullptr;
    const double period = !source || source->seed() ? pollWithSeed : pollWithoutSeed;
    std::weak_ptr<PointerShapeWatcher> weak = weak_from_this();
    timer = platform::Timer::start(main_, 0, period, [weak] {
        if (auto self = weak.lock()) self->look();
    });
}

void PointerShapeWatcher::look() {
    const auto source = source_ ? source_() : nullptr;
    if (!source) return;
    if (source.get() != lastSource_) {
        lastSource_ = source.get();
        lastSeed_.reset();
    }
    if (const auto seed = source->seed()) {
        if (lastSeed_ && *lastSeed_ == *seed) return;
        lastSeed_ = seed;
    }
    auto shape = current(*source);
    if (!shape) return;
    if (lastShape_ && *lastShape_ == *shape) return;
    lastShape_ = *shape;
    onChange_(*shape);
}

std::optional<ostrel::PointerShape> PointerShapeWatcher::current(platform::CursorSource& source) {
    const auto image = source.current();
    if (!image || image->scale < 1) return std::nullopt;
    // The picture comes from another program: its sizes are checked against
    // the bounds and against the pixels it really carries before any use.
    const double width = static_cast<double>(image->width) / image->scale;
    const double height = static_cast<double>(image->height) / image->scale;
    if (!(width >= minPoints && width <= maxPoints && height >= minPoints && height <= maxPoints)) return std::nullopt;
    const auto count = static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height);
    if (image->argb.size() != count) return std::nullopt;

    platform::image::RgbaImage picture;
    picture.width = static_cast<int>(std::lround(width * pictureScale));
    picture.height = static_cast<int>(std::lround(height * pictureScale));
    picture.pixels.resize(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 4);
    // Nearest source pixel of each column, worked out once.
    std::vector<int> columns(static_cast<std::size_t>(picture.width));
    for (int x = 0; x < picture.width; ++x)
        columns[x] = static_cast<int>(static_cast<std::int64_t>(x) * image->width / picture.width);
    std::uint8_t* out = picture.pixels.data();
    for (int y = 0; y < picture.height; ++y) {
        const int sy = static_cast<int>(static_cast<std::int64_t>(y) * image->height / picture.height);
        const std::uint32_t* row = &image->argb[static_cast<std::size_t>(sy) * image->width];
        for (int x = 0; x < picture.width; ++x, out += 4) {
            const std::uint32_t argb = row[columns[x]];
            const std::uint32_t a = argb >> 24;
            // Premultiplied in, straight out.
            for (int channel = 0; channel < 3; ++channel) {
                const std::uint32_t value = (argb >> (16 - 8 * channel)) & 0xFF;
                out[channel] = a == 255 ? static_cast<std::uint8_t>(value)
                               : a == 0 ? 0
                                        : static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (value * 255 + a / 2) / a));
            }
            out[3] = static_cast<std::uint8_t>(a);
        }
    }
    auto png = platform::image::encodePng(picture);
    if (!png) return std::nullopt;
    ostrel::PointerShape shape;
    shape.width = static_cast<float>(width);
    shape.height = static_cast<float>(height);
    shape.hotX = static_cast<float>(static_cast<double>(image->hotX) / image->scale);
    shape.hotY = static_cast<float>(static_cast<double>(image->hotY) / image->scale);
    shape.png = std::move(*png);
    return shape;
}

}  // namespace vorlane
