#pragma once

#include "Ostrel/Wire/Bytes.hpp"

#include <string>
#include <string_view>

// How the host announces itself on the local network.
namespace ostrel::Discovery {

inline constexpr std::string_view serviceType = "_tessary._udp";

// The first 8 bytes of the key's SHA-256 as 16 lower-case hex digits, so a client
// can tell the host it paired with before it connects.
std::string fingerprint(ByteView publicKey);

}  // namespace ostrel::Discovery
