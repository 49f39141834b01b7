#include "Vorlane/Screen/DisplayArrangement.hpp"

#include "Platform/Display/DisplayRegistry.hpp"
#include "Vorlane/Server/Log.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace vorlane::DisplayArrangement {

namespace {

constexpr double tolerance = 1;

bool isEmpty(const std::optional<platform::Rect>& r) { return !r || r->width <= 0 || r->height <= 0; }

}  // namespace

std::string_view rawValue(Side side) {
    switch (side) {
        case Side::right: return "right";
        case Side::left: return "left";
        case Side::below: return "below";
        case Side::above: return "above";
    }
    return "right";
}

std::optional<Side> sideNamed(std::string_view raw) {
    for (const Side side : {Side::right, Side::left, Side::below, Side::above})
        if (rawValue(side) == raw) return side;
    return std::nullopt;
}

Place remembered(const platform::Defaults* defaults) {
    Place where;
    if (!defaults) return where;
    if (const auto raw = defaults->stringValue(sideKey))
        if (const auto side = sideNamed(*raw)) where.side = *side;
    if (const auto offset = defaults->doubleValue(offsetKey); offset && std::isfinite(*offset)) where.offset = *offset;
    return where;
}

std::optional<Place> place(const platform::Rect& s, const platform::Rect& m) {
    if (s.minX() >= m.maxX() - tolerance) return Place{Side::right, s.minY() - m.minY()};
    if (s.maxX() <= m.minX() + tolerance) return Place{Side::left, s.minY() - m.minY()};
    if (s.minY() >= m.maxY() - tolerance) return Place{Side::below, s.minX() - m.minX()};
    if (s.maxY() <= m.minY() + tolerance) return Place{Side::above, s.minX() - m.minX()};
    return std::nullopt;
}

platform::Point origin(const platform::Rect& second, const platform::Rect& first, Place where) {
    platform::Point at;
    if (where.side == Side::right || where.side == Side::left) {
        const double offset = std::clamp(where.offset, -(second.height - 1), first.height - 1);
        at.y = first.minY() + offset;
        at.x = where.side == Side::right ? first.maxX() : first.minX() - second.width;
    } else {
        const double offset = std::clamp(where.offset, -(second.width - 1), first.width - 1);
        at.x = first.minX() + offset;
        at.y = where.side == Side::below ? first.maxY() : first.minY() - second.height;
    }
    return at;
}

void place(std::uint32_t second, std::uint32_t first, const platform::Defaults* defaults) {
    const auto s = platform::DisplayRegistry::bounds(second);
    const auto m = platform::DisplayRegistry::bounds(first);
    if (isEmpty(s) || isEmpty(m)) return;
    const Place where = remembered(defaults);
    const platform::Point at = origin(*s, *m, where);
    if (!platform::DisplayRegistry::setOrigin(second, std::round(at.x), std::round(at.y))) {
        log("second display: the system did not let its place be set");
        return;
    }
    log("second display: put " + std::string(rawValue(where.side)) + " of the first, as last time");
}

void remember(std::uint32_t second, std::uint32_t main, platform::Defaults* defaults) {
    const auto s = platform::DisplayRegistry::bounds(second);
    const auto m = platform::DisplayRegistry::bounds(main);
    if (isEmpty(s) || isEmpty(m)) return;
    const auto now = place(*s, *m);
    if (!now) return;
    const Place before = remembered(defaults);
    if (now->side == before.side && std::abs(now->offset - before.offset) < 1) return;
    if (!defaults) return;
    defaults->set(sideKey, std::string(rawValue(now->side)));
    defaults->set(offsetKey, now->offset);
    log("second display: now " + std::string(rawValue(now->side)) + " of the first; remembered for next time");
}

}  // namespace vorlane::DisplayArrangement
