#pragma once

#include "Ostrel/Security/NoiseError.hpp"
#include "Ostrel/Security/NoiseSymmetricState.hpp"
#include "Ostrel/Security/NoiseTransportKeys.hpp"
#include "Ostrel/Wire/Bytes.hpp"
#include "Platform/Codec/Crypto.hpp"

#include <cstddef>
#include <optional>
#include <string_view>

namespace ostrel::NoiseIK {

using platform::crypto::Key32;
using platform::crypto::X25519KeyPair;

inline constexpr std::string_view protocolName = "Noise_IK_25519_ChaChaPoly_SHA256";
// 32 ephemeral + 48 encrypted static + 16 tag of an empty payload.
inline constexpr std::size_t minimumMessage1Length = 96;
// 32 ephemeral + 16 tag of an empty payload.
inline constexpr std::size_t minimumMessage2Length = 48;

struct Message1Result {
    Bytes payload;
    Key32 remoteStatic;
};

struct Message2Written {
    Bytes message;
    NoiseTransportKeys keys;
};

struct Message2Result {
    Bytes payload;
    NoiseTransportKeys keys;
};

// The client's side: knows the responder's static key from pairing. A step that
// failed part-way leaves the object refusing every later call with outOfOrder, as
// does a finished handshake; a call in the wrong order changes nothing.
class Initiator {
public:
    // `ephemeral` is fresh when not given; a fixed one replays published vectors.
    Initiator(const X25519KeyPair& staticKey, const Key32& remoteStatic, ByteView prologue,
              std::optional<X25519KeyPair> ephemeral = std::nullopt);

    Bytes writeMessage1(ByteView payload);
    Message2Result readMessage2(ByteView message);

    const NoiseSymmetricState& state() const { return state_; }

private:
    enum class Phase { start, wroteMessage1, finished, failed };

    NoiseSymmetricState state_;
    X25519KeyPair staticKey_;
    X25519KeyPair ephemeralKey_;
    Key32 remoteStatic_;
    Phase phase_ = Phase::start;
};

// The host's side, under the same rule as the initiator.
class Responder {
public:
    Responder(const X25519KeyPair& staticKey, ByteView prologue, std::optional<X25519KeyPair> ephemeral = std::nullopt);

    Message1Result readMessage1(ByteView message);
    Message2Written writeMessage2(ByteView payload);

    const NoiseSymmetricState& state() const { return state_; }
    const std::optional<Key32>& remoteStatic() const { return remoteStatic_; }

private:
    enum class Phase { start, readMessage1, finished, failed };

    NoiseSymmetricState state_;
    X25519KeyPair staticKey_;
    X25519KeyPair ephemeralKey_;
    std::optional<Key32> remoteEphemeral_;
    std::optional<Key32> remoteStatic_;
    Phase phase_ = Phase::start;
};

}  // namespace ostrel::NoiseIK
