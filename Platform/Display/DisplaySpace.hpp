#pragma once

// Where one display's own units lie in the registry's global points. The
// readers of a display (its window list, its pointer, its panel, the
// accessibility bus) meet X pixels and the units of apps drawn at the
// display's scale; this is the one place that turns them into the points the
// session works in: the display's origin plus pixels divided by its scale.

#include "Platform/Display/DisplayRegistry.hpp"
#include "Platform/Input/Events.hpp"

#include <optional>
#include <string>

namespace platform {

struct DisplaySpace {
    Rect bounds;        // the display in the registry's points
    double scale = 1;   // pixels per point
    double areaX = 0;   // where its pixels start on its X screen
    double areaY = 0;

    static DisplaySpace of(const DisplayDescription& shown);
    static std::optional<DisplaySpace> of(std::uint32_t displayID);
    // The display that X server shows whole (a server of its own); nothing
    // for the user's screen and its monitors, which keep the root's pixels.
    static std::optional<DisplaySpace> ofXDisplay(const std::string& xDisplay);
    // Points are the root window's pixels.
    static DisplaySpace rootPixels() { return {}; }

    Point fromPixels(Point pixels) const;
    Rect fromPixels(const Rect& pixels) const;
    Point toPixels(Point points) const;

    // Apps drawn at the display's scale count in its points from the X
    // screen's corner (pixels divided by the scale): what the toolkits tell
    // the accessibility bus.
    Point fromAppUnits(Point units) const;
    Rect fromAppUnits(const Rect& units) const;
    Point toAppUnits(Point points) const;

    // Points relative to the display's top-left corner.
    Rect relative(const Rect& points) const { return {points.x - bounds.x, points.y - bounds.y, points.width, points.height}; }
};

}  // namespace platform
