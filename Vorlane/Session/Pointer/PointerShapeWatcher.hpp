#pragma once

// Watches the desktop's pointer picture for a client that draws the pointer
// itself: polls on MAIN, reads the picture only when the cursor's seed moved
// (or, without a seed, every look) and reports each shape that differs from
// the last one reported.

#include "Ostrel/Messages/PointerShape.hpp"
#include "Platform/Display/Cursor.hpp"
#include "Platform/Dispatch/Dispatch.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace vorlane {

class PointerShapeWatcher : public std::enable_shared_from_this<PointerShapeWatcher> {
public:
    using OnChange = std::function<void(const ostrel::PointerShape& shape)>;
    // The cursor of the session's display now; none while it has no display.
    using Source = std::function<std::shared_ptr<platform::CursorSource>()>;

    static constexpr double pollWithSeed = 0.04;
    static constexpr double pollWithoutSeed = 0.15;
    static constexpr double minPoints = 1;
    static constexpr double maxPoints = 256;
    // Pictures are drawn at this many pixels per point.
    static constexpr int pictureScale = 2;

    static std::shared_ptr<PointerShapeWatcher> make(Source source, platform::Executor& main, OnChange onChange);

    // Starts polling; does nothing when already started. The first look
    // reports the current shape.
    void start();

    // The polling timer; the owner stops the watcher by cancelling it and
    // clearing this.
    std::shared_ptr<platform::Timer> timer;

    // The shape the source shows now, or nothing: no cursor, a size outside
    // 1 to 256 points on a side, or a picture that cannot be written.
    static std::optional<ostrel::PointerShape> current(platform::CursorSource& source);

private:
    PointerShapeWatcher(Source source, platform::Executor& main, OnChange onChange);
    void look();

    Source source_;
    platform::Executor& main_;
    // The source of the last look: a seed says nothing about another display's.
    const platform::CursorSource* lastSource_ = nullptr;
    std::optional<std::int32_t> lastSeed_;
    std::optional<ostrel::PointerShape> lastShape_;
    OnChange onChange_;
};

}  // namespace vorlane
