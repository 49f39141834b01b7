/*
 * Holds the protocol's version, its default port and the datagram size limit.
 */
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrel::Wire {

inline constexpr std::uint8_t protocolVersion = 2;
inline constexpr std::uint16_t defaultPort = 7810;
inline constexpr std::size_t maxDatagramSize = 1200;

}  // namespace ostrel::Wire
