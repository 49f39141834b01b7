// Host message decoding must never read out of bounds; whatever it accepts must
// encode again (the encoder refuses only what the decoder would), and from then
// on decoding and encoding must be stable.
#include "Ostrel/Messages/HostMessage.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto message = ostrel::HostMessage::decode(ostrel::ByteView(data, size));
    if (!message) return 0;
    const auto bytes = message->encode();
    if (!bytes) __builtin_trap();
    const auto again = ostrel::HostMessage::decode(*bytes);
    if (!again || again->tag() != message->tag()) __builtin_trap();
    if (again->encode() != bytes) __builtin_trap();
    return 0;
}
