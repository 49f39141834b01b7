// Handshake messages from the wire: the first byte says whether the rest is a
// message 1 for the host's responder or a message 2 for a client that has sent
// its message 1. Nothing may crash; the only error is NoiseError.
#include "Ostrel/Security/ChannelSecurity.hpp"
#include "Ostrel/Security/NoiseIK.hpp"

#include <cstddef>
#include <cstdint>

namespace {

using platform::crypto::Key32;
using platform::crypto::X25519KeyPair;

X25519KeyPair fixedKey(std::uint8_t fill) {
    Key32 key{};
    key.fill(fill);
    return X25519KeyPair::fromPrivate(key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ostrel;
    if (size == 0) return 0;
    static const X25519KeyPair host = fixedKey(0x11);
    static const X25519KeyPair client = fixedKey(0x22);
    static const X25519KeyPair ephemeral = fixedKey(0x33);
    const ByteView message(data + 1, size - 1);

    if (data[0] & 1) {
        NoiseIK::Initiator initiator(client, host.publicKey, ChannelSecurity::prologue, ephemeral);
        initiator.writeMessage1({});
        try {
            initiator.readMessage2(message);
        } catch (const NoiseError&) {
        }
    } else {
        NoiseIK::Responder responder(host, ChannelSecurity::prologue, ephemeral);
        try {
            responder.readMessage1(message);
            responder.writeMessage2({});
        } catch (const NoiseError&) {
        }
    }
    return 0;
}
