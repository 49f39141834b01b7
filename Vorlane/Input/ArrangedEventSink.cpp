#include "Vorlane/Input/ArrangedEventSink.hpp"

namespace vorlane {

namespace {

bool usable(const ArrangedEventSink::Placement& p) {
    return p.bounds.width > 0 && p.bounds.height > 0 && p.pixelsWide > 0 && p.pixelsHigh > 0;
}

}  // namespace

ArrangedEventSink::ArrangedEventSink(std::shared_ptr<platform::EventSink> display, Where where)
    : display_(std::move(display)), where_(std::move(where)) {}

void ArrangedEventSink::post(const platform::InputEventRecord& event, platform::EventTap tap) {
    const auto* mouse = std::get_if<platform::MouseEvent>(&event);
    const auto placement = mouse && where_ ? where_() : std::nullopt;
    if (!placement || !usable(*placement)) {
        display_->post(event, tap);
        return;
    }
    platform::MouseEvent local = *mouse;
    local.position.x = (mouse->position.x - placement->bounds.minX()) * placement->pixelsWide / placement->bounds.width;
    local.position.y = (mouse->position.y - placement->bounds.minY()) * placement->pixelsHigh / placement->bounds.height;
    display_->post(local, tap);
}

std::optional<platform::Point> ArrangedEventSink::pointerLocation() {
    auto local = display_->pointerLocation();
    const auto placement = local && where_ ? where_() : std::nullopt;
    if (!placement || !usable(*placement)) return local;
    return platform::Point{placement->bounds.minX() + local->x * placement->bounds.width / placement->pixelsWide,
                           placement->bounds.minY() + local->y * placement->bounds.height / placement->pixelsHigh};
}

}  // namespace vorlane
