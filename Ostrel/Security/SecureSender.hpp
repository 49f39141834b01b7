#pragma once

#include "Ostrel/Wire/Bytes.hpp"
#include "Platform/Codec/Crypto.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace ostrel {

// Seals the packets of one direction. Shared by every sending thread of a
// session: each packet takes its own counter from one atomic, without a lock.
class SecureSender {
public:
    // Counter (8) and tag (16) around the ciphertext.
    static constexpr std::size_t overhead = 8 + platform::crypto::tagLength;

    // `firstCounter` is 0 in use; tests start near the end of the counter space.
    explicit SecureSender(const platform::crypto::Key32& key, std::uint64_t firstCounter = 0)
        : key_(key), counter_(firstCounter) {}

    SecureSender(const SecureSender&) = delete;
    SecureSender& operator=(const SecureSender&) = delete;

    // The transport body: counter (8, big-endian), ciphertext, tag (16). Nothing
    // once the counter space is used up; the largest counter is never sent.
    std::optional<Bytes> seal(ByteView packet);
    // The same body written to the front of `out` (at least the packet's size
    // plus `overhead`); its length, or nothing as above or when `out` is short.
    std::optional<std::size_t> sealInto(ByteView packet, std::span<std::uint8_t> out);

private:
    std::optional<std::uint64_t> takeCounter();

    const platform::crypto::Key32 key_;
    // On a cache line of its own, so that taking a counter on one thread does
    // not pull the key away from the others.
    alignas(64) std::atomic<std::uint64_t> counter_;
};

}  // namespace ostrel
