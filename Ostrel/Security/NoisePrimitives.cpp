/*
 * Builds cipher nonces, derives key pairs and computes shared secrets for the handshake, and the
 * sealed transport uses the same nonce layout.
 */
#include "Ostrel/Security/NoisePrimitives.hpp"

#include "Ostrel/Security/NoiseError.hpp"

#include <array>

namespace ostrel::NoisePrimitives {

Nonce nonce(std::uint64_t n) noexcept {
    Nonce out{};
    // For n = 0x0102, out[4] becomes 0x02 and out[5] 0x01; the rest stay zero.
    for (std::size_t i = 0; i < 8; ++i) out[4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
    return out;
}

std::pair<Key32, Key32> hkdf(const Key32& chainingKey, ByteView input) {
    namespace crypto = platform::crypto;
    const Key32 temporary = crypto::hmacSha256(chainingKey, input);
    const std::array<std::uint8_t, 1> one{0x01};
    const Key32 first = crypto::hmacSha256(temporary, one);
    std::array<std::uint8_t, 33> second{};
    // The second output is the HMAC of the first output followed by the byte 0x02, which chains
    // the two.
    std::copy(first.begin(), first.end(), second.begin());
    second[32] = 0x02;
    return {first, crypto::hmacSha256(temporary, second)};
}

Key32 dh(const Key32& privateKey, ByteView publicKey) {
    auto shared = platform::crypto::x25519(privateKey, publicKey);
    if (!shared) throw NoiseError(NoiseError::Code::invalidKey);
    return *shared;
}

}  // namespace ostrel::NoisePrimitives
