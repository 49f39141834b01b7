#pragma once

// Puts a client's second display beside its first in the displays' global
// point space, where the user last had it, and notices when the user moves it
// so that the next second display comes back there.

#include "Platform/Store/Defaults.hpp"
#include "Platform/Input/Events.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace vorlane::DisplayArrangement {

enum class Side { right, left, below, above };

std::string_view rawValue(Side side);
std::optional<Side> sideNamed(std::string_view raw);

// For right and left the offset is the second display's top minus the
// first's; for below and above its left edge minus the first's.
struct Place {
    Side side = Side::right;
    double offset = 0;
    bool operator==(const Place&) const = default;
};

inline constexpr const char* sideKey = "secondDisplaySide";
inline constexpr const char* offsetKey = "secondDisplayOffset";

// The stored place: right when the side is missing or unknown, offset 0 when
// missing. `defaults` may be null (nothing stored).
Place remembered(const platform::Defaults* defaults);

// Where the second display lies beside the first (one point of tolerance);
// nothing when they overlap.
std::optional<Place> place(const platform::Rect& second, const platform::Rect& first);

// The origin the second display gets beside the first at `where`, the offset
// held so that the two always share at least one point of edge.
platform::Point origin(const platform::Rect& second, const platform::Rect& first, Place where);

// Moves the second display to the remembered place beside the first.
void place(std::uint32_t second, std::uint32_t first, const platform::Defaults* defaults);

// Stores where the second display now lies, when that differs from the
// remembered place.
void remember(std::uint32_t second, std::uint32_t main, platform::Defaults* defaults);

}  // namespace vorlane::DisplayArrangement
