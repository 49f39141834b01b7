/*
 * Converts between X pixels, app units and the registry's global points for one display. of()
 * copies the origin, scale and area offset once, so a space does not follow later moves or mode
 * changes and has to be built again after them.
 */
#include "Platform/Display/DisplaySpace.hpp"

#include <algorithm>

namespace platform {

DisplaySpace DisplaySpace::of(const DisplayDescription& shown) {
    DisplaySpace space;
    space.bounds = DisplayRegistry::bounds(shown);
    // Kept at 1 or more because the conversions divide by it.
    space.scale = std::max(shown.backingScale, 1);
    if (shown.areaWidth > 0) {
        space.areaX = shown.areaX;
        space.areaY = shown.areaY;
    }
    return space;
}

std::optional<DisplaySpace> DisplaySpace::of(std::uint32_t displayID) {
    const auto shown = DisplayRegistry::describe(displayID);
    if (!shown) return std::nullopt;
    return of(*shown);
}

std::optional<DisplaySpace> DisplaySpace::ofXDisplay(const std::string& xDisplay) {
    if (xDisplay.empty()) return std::nullopt;
    for (const auto id : DisplayRegistry::online())
        if (const auto shown = DisplayRegistry::describe(id); shown && shown->xDisplay == xDisplay && shown->areaWidth <= 0)
            return of(*shown);
    return std::nullopt;
}

// With scale 2, areaX 100 and bounds.x 1000, pixel 300 becomes 1000 + 200 / 2 = 1100; toPixels()
// turns 1100 back into 300.
Point DisplaySpace::fromPixels(Point p) const {
    return {bounds.x + (p.x - areaX) / scale, bounds.y + (p.y - areaY) / scale};
}

Rect DisplaySpace::fromPixels(const Rect& r) const {
    const Point corner = fromPixels(Point{r.x, r.y});
    return {corner.x, corner.y, r.width / scale, r.height / scale};
}

Point DisplaySpace::toPixels(Point p) const {
    return {areaX + (p.x - bounds.x) * scale, areaY + (p.y - bounds.y) * scale};
}

Point DisplaySpace::fromAppUnits(Point u) const { return fromPixels(Point{u.x * scale, u.y * scale}); }

Rect DisplaySpace::fromAppUnits(const Rect& u) const {
    const Point corner = fromAppUnits(Point{u.x, u.y});
    // App units are already as large as points, so only the corner is converted.
    return {corner.x, corner.y, u.width, u.height};
}

Point DisplaySpace::toAppUnits(Point p) const {
    const Point pixels = toPixels(p);
    return {pixels.x / scale, pixels.y / scale};
}

}  // namespace platform
