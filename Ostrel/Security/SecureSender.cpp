/*
 * Seals packets under one key, giving each its own counter, which is written in front and also
 * used as nonce and associated data.
 */
#include "Ostrel/Security/SecureSender.hpp"

#include "Ostrel/Security/NoisePrimitives.hpp"

#include <limits>

namespace ostrel {

namespace crypto = platform::crypto;

std::optional<std::uint64_t> SecureSender::takeCounter() {
    std::uint64_t c = counter_.load(std::memory_order_relaxed);
    // A failed exchange reloads c, so the limit is tested again on each try. A plain increment
    // could wrap to 0 and reuse nonces.
    do {
        if (c == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
    } while (!counter_.compare_exchange_weak(c, c + 1, std::memory_order_relaxed));
    return c;
}

std::optional<std::size_t> SecureSender::sealInto(ByteView packet, std::span<std::uint8_t> out) {
    const std::size_t length = packet.size() + overhead;
    if (out.size() < length) return std::nullopt;
    // Taken after the size check, so a short buffer costs no counter. If sealing fails later, the
    // number is skipped and not reused.
    const auto c = takeCounter();
    if (!c) return std::nullopt;
    // Big-endian: counter 258 puts 1 in out[6] and 2 in out[7].
    for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(*c >> (56 - 8 * i));
    const auto body = out.first(length);
    if (!crypto::aeadSealInto(body.subspan(8), key_, NoisePrimitives::nonce(*c), body.first(8), packet)) {
        return std::nullopt;
    }
    return length;
}

std::optional<Bytes> SecureSender::seal(ByteView packet) {
    // One buffer for the whole body; the cipher writes straight into it.
    Bytes body(packet.size() + overhead);
    if (!sealInto(packet, body)) return std::nullopt;
    return body;
}

}  // namespace ostrel
