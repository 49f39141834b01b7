#include "Ostrel/Security/SecureSender.hpp"

#include "Ostrel/Security/NoisePrimitives.hpp"

#include <limits>
#include <span>

namespace ostrel {

namespace crypto = platform::crypto;

std::optional<Bytes> SecureSender::seal(ByteView packet) {
    std::uint64_t c = 0;
    {
        std::lock_guard guard(lock_);
        if (counter_ == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
        c = counter_++;
    }
    // One buffer for the whole body; the cipher writes straight into it.
    Bytes body(8 + packet.size() + crypto::tagLength);
    for (std::size_t i = 0; i < 8; ++i) body[i] = static_cast<std::uint8_t>(c >> (56 - 8 * i));
    const std::span<std::uint8_t> all(body);
    if (!crypto::aeadSealInto(all.subspan(8), key_, NoisePrimitives::nonce(c), all.first(8), packet)) {
        return std::nullopt;
    }
    return body;
}

}  // namespace ostrel
