#pragma once

#include "Ostrel/Wire/Bytes.hpp"
#include "Platform/Crypto.hpp"

#include <cstdint>
#include <mutex>
#include <optional>

namespace ostrel {

// Seals the packets of one direction. Shared by every sending thread of a
// session: the counter is taken under a lock, so each packet gets its own.
class SecureSender {
public:
    // `firstCounter` is 0 in use; tests start near the end of the counter space.
    explicit SecureSender(const platform::crypto::Key32& key, std::uint64_t firstCounter = 0)
        : key_(key), counter_(firstCounter) {}

    SecureSender(const SecureSender&) = delete;
    SecureSender& operator=(const SecureSender&) = delete;

    // The transport body: counter (8, big-endian), ciphertext, tag (16). Nothing
    // once the counter space is used up; the largest counter is never sent.
    std::optional<Bytes> seal(ByteView packet);

private:
    const platform::crypto::Key32 key_;
    // On a cache line of their own, so that taking a counter on one thread does
    // not pull the key away from the others.
    alignas(64) std::mutex lock_;
    std::uint64_t counter_;
};

}  // namespace ostrel
