#pragma once

#include "Ostrel/Wire/Bytes.hpp"

#include <cstddef>

namespace ostrel {

// The Mac pointer's picture and hot spot for a client that draws the pointer
// itself. Sizes are in points; the PNG is drawn at two pixels per point.
struct PointerShape {
    static constexpr float maxPoints = 256.0f;
    static constexpr std::size_t maxBytes = 200'000;

    float width = 0;
    float height = 0;
    float hotX = 0;  // from the picture's left edge
    float hotY = 0;  // from the picture's top edge
    Bytes png;

    // NaN fails every comparison and so is never valid.
    bool isValid() const;

    friend bool operator==(const PointerShape&, const PointerShape&) = default;
};

}  // namespace ostrel
