/*
 * Opens sealed packets laid out as an 8-byte counter, ciphertext and tag. The counter is checked
 * against the replay window first and recorded once the tag has verified, so a forged body cannot
 * use up a counter.
 */
#include "Ostrel/Security/SecureReceiver.hpp"

#include "Ostrel/Security/NoisePrimitives.hpp"

namespace ostrel {

namespace crypto = platform::crypto;

std::optional<std::size_t> SecureReceiver::openInto(ByteView body, std::span<std::uint8_t> out) {
    if (body.size() < minimumBodyLength) return std::nullopt;
    const std::size_t length = body.size() - minimumBodyLength;
    if (out.size() < length) return std::nullopt;
    std::uint64_t c = 0;
    // Big-endian: bytes ending in 01 02 give 258.
    for (std::size_t i = 0; i < 8; ++i) c = (c << 8) | body[i];
    // Refuse replays before spending a decryption on them.
    if (!window_.mayAccept(c)) return std::nullopt;
    // The counter serves as both nonce and associated data.
    if (!crypto::aeadOpenInto(out.first(length), key_, NoisePrimitives::nonce(c), body.first(8), body.subspan(8))) {
        return std::nullopt;
    }
    window_.record(c);
    ++acceptedCount_;
    return length;
}

std::optional<Bytes> SecureReceiver::open(ByteView body) {
    if (body.size() < minimumBodyLength) return std::nullopt;
    // A body of 24 bytes gives an empty packet, which is still a value and not nothing.
    Bytes packet(body.size() - minimumBodyLength);
    if (!openInto(body, packet)) return std::nullopt;
    return packet;
}

}  // namespace ostrel
