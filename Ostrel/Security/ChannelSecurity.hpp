#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ostrel::ChannelSecurity {

// Mixed into every handshake of this protocol; host and client must agree on it
// byte for byte. "Tessary/v2.0": the app and protocol version 2.
inline constexpr std::array<std::uint8_t, 12> prologue = {'T', 'e', 's', 's', 'a', 'r',
                                                          'y', '/', 'v', '2', '.', '0'};
inline constexpr std::size_t pairingSecretLength = 16;
inline constexpr std::size_t publicKeyLength = 32;

}  // namespace ostrel::ChannelSecurity
