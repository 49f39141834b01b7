// The host decodes client hellos from anyone who sends a handshake: no input may
// crash it, and an accepted hello must survive its own encoding.
#include "Ostrel/Wire/ClientHello.hpp"
#include "Ostrel/Wire/ServerHello.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ostrel::ByteView input(data, size);
    if (const auto hello = ostrel::ClientHello::decode(input)) {
        const auto again = ostrel::ClientHello::decode(hello->encode());
        if (!again || again->pairingSecret != hello->pairingSecret || again->hello != hello->hello) __builtin_trap();
    }
    if (const auto server = ostrel::ServerHello::decode(input)) {
        if (!ostrel::ServerHello::decode(server->encode())) __builtin_trap();
    }
    return 0;
}
