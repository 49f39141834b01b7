#pragma once

#include "Platform/Codec/Crypto.hpp"

namespace ostrel {

// What a finished handshake leaves: one key per direction and the final hash.
struct NoiseTransportKeys {
    platform::crypto::Key32 send{};
    platform::crypto::Key32 receive{};
    platform::crypto::Digest handshakeHash{};

    friend bool operator==(const NoiseTransportKeys&, const NoiseTransportKeys&) = default;
};

}  // namespace ostrel
