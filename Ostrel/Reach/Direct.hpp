#pragma once

// The datagram both ends send to open a direct UDP path across the internet.

#include "Ostrel/Wire/Bytes.hpp"

#include <cstdint>

namespace ostrel::Direct {

// One byte 0xA0 that opens a hole in a NAT; it is no envelope, so a receiver
// of the session protocol drops it.
inline constexpr std::uint8_t punchByte = 0xA0;
inline const Bytes punchDatagram{punchByte};

}  // namespace ostrel::Direct
