#pragma once

#include <cstddef>

namespace ostrel::Blob {

// The largest encoded clipboard payload, and so the largest blob.
inline constexpr std::size_t maxBytes = 100'000'000;
// The most payload bytes in one blob data packet.
inline constexpr std::size_t chunkSize = 1164;

}  // namespace ostrel::Blob
