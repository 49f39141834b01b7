#pragma once

#include "Ostrel/Wire/Bytes.hpp"
#include "Platform/Codec/Crypto.hpp"

#include <cstdint>
#include <utility>

namespace ostrel::NoisePrimitives {

using platform::crypto::Key32;
using platform::crypto::Nonce;

// Four zero bytes, then n little-endian: the nonce of both the handshake's cipher
// and the sealed transport.
Nonce nonce(std::uint64_t n) noexcept;

// The handshake's two-output HKDF over HMAC-SHA256.
std::pair<Key32, Key32> hkdf(const Key32& chainingKey, ByteView input);

// X25519 agreement; throws NoiseError invalidKey for a key that is not 32 bytes
// or gives an all-zero secret (a low-order point).
Key32 dh(const Key32& privateKey, ByteView publicKey);

}  // namespace ostrel::NoisePrimitives
