// Packet decoding must never read out of bounds, and whatever it accepts must
// encode into bytes that it accepts again.
#include "Ostrel/Wire/Packet.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto packet = ostrel::Packet::decode(ostrel::ByteView(data, size));
    if (!packet) return 0;
    const auto again = ostrel::Packet::decode(packet->encode());
    if (!again || again->type() != packet->type()) __builtin_trap();
    return 0;
}
