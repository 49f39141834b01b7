/*
 * Runs both ends of a two-message key agreement in which the initiator already holds the
 * responder's static key. Each side feeds public keys, Diffie-Hellman results and encrypted fields
 * into its own NoiseSymmetricState in the same order, so the hashes and keys of the two match. The
 * phase decides which call is allowed next: the initiator writes, then reads; the responder reads,
 * then writes. Both finish by splitting the chaining key into one transport key per direction.
 */
#include "Ostrel/Security/NoiseIK.hpp"

#include "Ostrel/Security/NoisePrimitives.hpp"

#include <algorithm>

namespace ostrel::NoiseIK {
namespace {

using NoisePrimitives::dh;

constexpr std::size_t keyLength = platform::crypto::keyLength;
constexpr std::size_t encryptedStaticLength = keyLength + platform::crypto::tagLength;

void append(Bytes& out, ByteView data) { out.insert(out.end(), data.begin(), data.end()); }

// Does no bounds check: callers make sure that at least 32 bytes follow the offset.
Key32 keyAt(ByteView message, std::size_t offset) {
    Key32 key{};
    std::copy_n(message.begin() + static_cast<std::ptrdiff_t>(offset), keyLength, key.begin());
    return key;
}

Key32 toKey(ByteView bytes) {
    // Decryption of the 48-byte field always yields 32 bytes; anything else is a
    // message we cannot use.
    if (bytes.size() != keyLength) throw NoiseError(NoiseError::Code::malformedMessage);
    return keyAt(bytes, 0);
}

// Runs one step; any throw leaves the handshake failed for good, so nobody carries
// on from a half-mixed state.
template <typename Phase, typename Step>
auto guarded(Phase& phase, Step&& step) -> decltype(step()) {
    try {
        return step();
    } catch (...) {
        phase = Phase::failed;
        throw;
    }
}

}  // namespace

Initiator::Initiator(const X25519KeyPair& staticKey, const Key32& remoteStatic, ByteView prologue,
                     std::optional<X25519KeyPair> ephemeral)
    : state_(protocolName, prologue),
      staticKey_(staticKey),
      ephemeralKey_(ephemeral ? *ephemeral : X25519KeyPair::generate()),
      remoteStatic_(remoteStatic) {
    // The responder's public key is in neither message. Both sides hash it at this point, right
    // after the prologue, so their hashes start out equal.
    state_.mixHash(remoteStatic_);
}

Bytes Initiator::writeMessage1(ByteView payload) {
    if (phase_ != Phase::start) {
        throw NoiseError(NoiseError::Code::outOfOrder);
    }
    return guarded(phase_, [&] {
        Bytes message;
        message.reserve(minimumMessage1Length + payload.size());
        append(message, ephemeralKey_.publicKey);
        state_.mixHash(ephemeralKey_.publicKey);
        // This first mixKey gives the state a key. Without it encryptAndHash would return the
        // static key below unencrypted.
        state_.mixKey(dh(ephemeralKey_.privateKey, remoteStatic_));
        append(message, state_.encryptAndHash(staticKey_.publicKey));
        // Mixes in both static keys, so the payload's tag depends on the sender holding the
        // private half of the key just sent.
        state_.mixKey(dh(staticKey_.privateKey, remoteStatic_));
        append(message, state_.encryptAndHash(payload));
        phase_ = Phase::wroteMessage1;
        return message;
    });
}

Message2Result Initiator::readMessage2(ByteView message) {
    if (phase_ != Phase::wroteMessage1) {
        throw NoiseError(NoiseError::Code::outOfOrder);
    }
    return guarded(phase_, [&] {
        if (message.size() < minimumMessage2Length) throw NoiseError(NoiseError::Code::malformedMessage);
        const Key32 remoteEphemeral = keyAt(message, 0);
        state_.mixHash(remoteEphemeral);
        // The responder gets the same two secrets from its own private halves, in this order;
        // swapping them on one side would give different keys.
        state_.mixKey(dh(ephemeralKey_.privateKey, remoteEphemeral));
        state_.mixKey(dh(staticKey_.privateKey, remoteEphemeral));
        Bytes payload = state_.decryptAndHash(message.subspan(keyLength));
        const auto [k1, k2] = state_.split();
        phase_ = Phase::finished;
        // The first split key runs from initiator to responder, so here it is the send key; the
        // responder returns the pair swapped.
        return Message2Result{std::move(payload), NoiseTransportKeys{k1, k2, state_.hash()}};
    });
}

Responder::Responder(const X25519KeyPair& staticKey, ByteView prologue, std::optional<X25519KeyPair> ephemeral)
    : state_(protocolName, prologue),
      staticKey_(staticKey),
      ephemeralKey_(ephemeral ? *ephemeral : X25519KeyPair::generate()) {
    state_.mixHash(staticKey_.publicKey);
}

Message1Result Responder::readMessage1(ByteView message) {
    if (phase_ != Phase::start) {
        throw NoiseError(NoiseError::Code::outOfOrder);
    }
    return guarded(phase_, [&] {
        // The fixed fields take 32 + 48 = 80 bytes, so 96 leaves at least the 16-byte tag for the
        // payload and both subspans below are in range.
        if (message.size() < minimumMessage1Length) throw NoiseError(NoiseError::Code::malformedMessage);
        const Key32 remoteEphemeral = keyAt(message, 0);
        state_.mixHash(remoteEphemeral);
        state_.mixKey(dh(staticKey_.privateKey, remoteEphemeral));
        const Key32 remoteStatic = toKey(state_.decryptAndHash(message.subspan(keyLength, encryptedStaticLength)));
        state_.mixKey(dh(staticKey_.privateKey, remoteStatic));
        Bytes payload = state_.decryptAndHash(message.subspan(keyLength + encryptedStaticLength));
        // Stored after both encrypted fields have authenticated, so remoteStatic() stays empty
        // when the message is refused.
        remoteEphemeral_ = remoteEphemeral;
        remoteStatic_ = remoteStatic;
        phase_ = Phase::readMessage1;
        return Message1Result{std::move(payload), remoteStatic};
    });
}

Message2Written Responder::writeMessage2(ByteView payload) {
    if (phase_ != Phase::readMessage1 || !remoteEphemeral_ || !remoteStatic_) {
        throw NoiseError(NoiseError::Code::outOfOrder);
    }
    return guarded(phase_, [&] {
        Bytes message;
        message.reserve(minimumMessage2Length + payload.size());
        append(message, ephemeralKey_.publicKey);
        state_.mixHash(ephemeralKey_.publicKey);
        state_.mixKey(dh(ephemeralKey_.privateKey, *remoteEphemeral_));
        state_.mixKey(dh(ephemeralKey_.privateKey, *remoteStatic_));
        append(message, state_.encryptAndHash(payload));
        const auto [k1, k2] = state_.split();
        // The peer's ephemeral has no further use; its static key stays for remoteStatic().
        remoteEphemeral_.reset();
        phase_ = Phase::finished;
        return Message2Written{std::move(message), NoiseTransportKeys{k2, k1, state_.hash()}};
    });
}

}  // namespace ostrel::NoiseIK
