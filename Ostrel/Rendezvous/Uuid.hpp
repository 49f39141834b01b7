#pragma once

#include "Ostrel/Wire/Bytes.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// A 128-bit identity, written in its 36-character form with hyphens in
// upper-case hexadecimal.
struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    // A random (version 4) identity.
    static Uuid random();
    // Either case is read; anything but the 8-4-4-4-12 form gives nothing.
    static std::optional<Uuid> fromText(std::string_view text);
    std::string text() const;

    friend bool operator==(const Uuid&, const Uuid&) = default;
};

}  // namespace ostrel
