#pragma once

#include "Ostrel/Wire/Bytes.hpp"

#include <cstdint>

namespace ostrel {

// Compares two byte strings without stopping at the first difference, so the time
// taken says nothing about where a guessed secret went wrong. Lengths are not
// secret: different lengths compare unequal at once.
inline bool constantTimeEquals(ByteView a, ByteView b) {
    if (a.size() != b.size()) return false;
    std::uint8_t accumulator = 0;
    for (std::size_t i = 0; i < a.size(); ++i) accumulator |= static_cast<std::uint8_t>(a[i] ^ b[i]);
    return accumulator == 0;
}

}  // namespace ostrel
