#pragma once

#include "Ostrel/Wire/ByteReader.hpp"
#include "Ostrel/Wire/ByteWriter.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>

namespace ostrel {

// Single-precision floats travel as their IEEE-754 bits in a big-endian u32.
inline void writeF32(ByteWriter& writer, float value) { writer.u32(std::bit_cast<std::uint32_t>(value)); }

// A float that is neither infinite nor NaN, else nothing.
inline std::optional<float> readFiniteF32(ByteReader& reader) {
    const auto bits = reader.u32();
    if (!bits) return std::nullopt;
    const float value = std::bit_cast<float>(*bits);
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace ostrel
