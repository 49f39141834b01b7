// STUN answers come from anywhere on the internet: reading must never crash or
// read past the datagram, and whatever address it gives must be one that the
// endpoint checks accept as written.
#include "Ostrel/Reach/AddressText.hpp"
#include "Ostrel/Reach/OutsideEndpoint.hpp"
#include "Ostrel/Reach/STUN.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The transaction of the published sample messages, so their seeds match.
    static constexpr std::array<std::uint8_t, 12> transaction = {0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34,
                                                                 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};
    const auto mapped = ostrel::STUN::mappedAddress(ostrel::ByteView(data, size), transaction);
    if (!mapped) return 0;
    const bool parses = ostrel::AddressText::parseIPv4(mapped->address) || ostrel::AddressText::parseIPv6(mapped->address);
    if (!parses) __builtin_trap();
    if (mapped->port != 0 && !ostrel::OutsideEndpoint(mapped->address, mapped->port).isWellFormed()) __builtin_trap();
    return 0;
}
