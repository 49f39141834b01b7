// Router replies are read from any datagram that reaches the port: reading
// must never crash, and an external address must come out as a dotted quad
// the address checks read back.
#include "Ostrel/Reach/AddressText.hpp"
#include "Ostrel/Reach/NATPMP.hpp"

#include <cstddef>
#include <cstdint>
#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto reply = ostrel::NATPMP::parse(ostrel::ByteView(data, size));
    if (!reply) return 0;
    if (size < 8) __builtin_trap();
    if (const auto* address = std::get_if<ostrel::NATPMP::ExternalAddress>(&*reply)) {
        if (size < 12 || !ostrel::AddressText::parseIPv4(address->address)) __builtin_trap();
    } else if (const auto* refused = std::get_if<ostrel::NATPMP::Refused>(&*reply)) {
        if (refused->code == 0) __builtin_trap();
    } else if (size < 16) {
        __builtin_trap();
    }
    return 0;
}
