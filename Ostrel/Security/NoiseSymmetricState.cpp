/*
 * Keeps the running hash, chaining key and cipher key that a handshake builds up step by step.
 * Each mixKey replaces the cipher key, and each encrypted field is bound to the hash of what came
 * before it, then hashed itself. Two sides stay in step as long as they make matching calls in the
 * same order.
 */
#include "Ostrel/Security/NoiseSymmetricState.hpp"

#include "Ostrel/Security/NoiseError.hpp"
#include "Ostrel/Security/NoisePrimitives.hpp"

#include <algorithm>

namespace ostrel {

namespace crypto = platform::crypto;

NoiseSymmetricState::NoiseSymmetricState(std::string_view protocolName, ByteView prologue) {
    const ByteView name(reinterpret_cast<const std::uint8_t*>(protocolName.data()), protocolName.size());
    // A name shorter than the hash keeps zero bytes behind it. The NoiseIK name is exactly 32
    // characters, so it is copied and not hashed.
    if (name.size() <= hash_.size()) {
        std::copy(name.begin(), name.end(), hash_.begin());
    } else {
        hash_ = crypto::sha256(name);
    }
    // Taken before the prologue is mixed in, so the prologue affects the hash but not the chaining
    // key.
    chainingKey_ = hash_;
    mixHash(prologue);
}

void NoiseSymmetricState::mixHash(ByteView data) {
    Bytes joined;
    joined.reserve(hash_.size() + data.size());
    joined.insert(joined.end(), hash_.begin(), hash_.end());
    joined.insert(joined.end(), data.begin(), data.end());
    hash_ = crypto::sha256(joined);
}

void NoiseSymmetricState::mixKey(const Key32& dhResult) {
    auto [chainingKey, key] = NoisePrimitives::hkdf(chainingKey_, dhResult);
    chainingKey_ = chainingKey;
    key_ = key;
    counter_ = 0;
}

Bytes NoiseSymmetricState::encryptAndHash(ByteView plaintext) {
    if (!key_) {
        mixHash(plaintext);
        return Bytes(plaintext.begin(), plaintext.end());
    }
    // The hash goes in as associated data before this field is added to it; the opening side must
    // use the same earlier value.
    Bytes sealed = crypto::aeadSeal(*key_, NoisePrimitives::nonce(counter_), hash_, plaintext);
    ++counter_;
    mixHash(sealed);
    return sealed;
}

Bytes NoiseSymmetricState::decryptAndHash(ByteView data) {
    if (!key_) {
        mixHash(data);
        return Bytes(data.begin(), data.end());
    }
    if (data.size() < crypto::tagLength) throw NoiseError(NoiseError::Code::malformedMessage);
    auto plaintext = crypto::aeadOpen(*key_, NoisePrimitives::nonce(counter_), hash_, data);
    if (!plaintext) throw NoiseError(NoiseError::Code::authenticationFailed);
    ++counter_;
    // Hashes the ciphertext, as the sealing side does; hashing the plaintext would make the two
    // hashes differ.
    mixHash(data);
    return std::move(*plaintext);
}

std::pair<NoiseSymmetricState::Key32, NoiseSymmetricState::Key32> NoiseSymmetricState::split() const {
    return NoisePrimitives::hkdf(chainingKey_, {});
}

}  // namespace ostrel
