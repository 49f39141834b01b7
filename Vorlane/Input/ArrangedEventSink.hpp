#pragma once

// One display's events in the displays' global point space: each display is
// an X server of its own with its own pixels, so positions in global points
// become that display's pixels on the way in, and the pointer's place comes
// back out in global points.

#include "Platform/Input/Events.hpp"

#include <functional>
#include <memory>
#include <optional>

namespace vorlane {

class ArrangedEventSink final : public platform::EventSink {
public:
    struct Placement {
        platform::Rect bounds;  // global points
        double pixelsWide = 0;  // the display's own size in pixels
        double pixelsHigh = 0;
    };
    // Asked afresh for every position, so a move or resize is followed;
    // nothing while the display is gone (positions then pass unchanged).
    using Where = std::function<std::optional<Placement>()>;

    ArrangedEventSink(std::shared_ptr<platform::EventSink> display, Where where);

    void post(const platform::InputEventRecord& event, platform::EventTap tap) override;
    std::optional<platform::Point> pointerLocation() override;
    bool isButtonDown(std::uint32_t button) override { return display_->isButtonDown(button); }
    std::uint64_t modifierFlags() override { return display_->modifierFlags(); }

private:
    std::shared_ptr<platform::EventSink> display_;
    Where where_;
};

}  // namespace vorlane
