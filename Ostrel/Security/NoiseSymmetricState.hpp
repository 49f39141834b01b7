#pragma once

#include "Ostrel/Security/NoiseTransportKeys.hpp"
#include "Ostrel/Wire/Bytes.hpp"
#include "Platform/Codec/Crypto.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace ostrel {

// The running chaining key, hash and handshake cipher of one side.
class NoiseSymmetricState {
public:
    using Key32 = platform::crypto::Key32;

    NoiseSymmetricState(std::string_view protocolName, ByteView prologue);

    void mixHash(ByteView data);
    // Feeds a Diffie-Hellman result into the chaining key and starts a new
    // handshake key with counter 0.
    void mixKey(const Key32& dhResult);
    // Without a key the plaintext is hashed and returned as is.
    Bytes encryptAndHash(ByteView plaintext);
    // Throws malformedMessage for fewer than 16 bytes under a key and
    // authenticationFailed (state unchanged) when the tag does not verify.
    Bytes decryptAndHash(ByteView data);
    // The two transport keys (first: initiator to responder) from the final
    // chaining key.
    std::pair<Key32, Key32> split() const;

    const Key32& chainingKey() const { return chainingKey_; }
    const platform::crypto::Digest& hash() const { return hash_; }
    const std::optional<Key32>& key() const { return key_; }
    std::uint64_t counter() const { return counter_; }

private:
    Key32 chainingKey_{};
    platform::crypto::Digest hash_{};
    std::optional<Key32> key_;
    std::uint64_t counter_ = 0;
};

}  // namespace ostrel
