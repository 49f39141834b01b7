#pragma once

#include "Ostrel/Wire/Bytes.hpp"
#include "Ostrel/Wire/Hello.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace ostrel {

// The client's handshake payload: the stream it wants, its clock, its name, an
// optional pairing secret and the display kind it asks for.
struct ClientHello {
    static constexpr std::size_t nameCharacters = 40;
    static constexpr std::size_t nameBytes = 255;
    static constexpr std::size_t secretLength = 16;

    Hello hello;
    std::uint64_t timestampMillis = 0;
    std::string deviceName;
    std::optional<Bytes> pairingSecret;
    std::uint8_t display = 0;

    ClientHello() = default;
    ClientHello(Hello hello, std::uint64_t timestampMillis, std::string deviceName,
                std::optional<Bytes> pairingSecret = std::nullopt, std::uint8_t display = 0)
        : hello(hello), timestampMillis(timestampMillis), deviceName(std::move(deviceName)),
          pairingSecret(std::move(pairingSecret)), display(display) {}

    // The name goes out as its first 40 characters, cut further at a whole
    // character to fit 255 bytes, so the peer never sees a split character.
    Bytes encode() const;
    static std::optional<ClientHello> decode(ByteView payload);

    friend bool operator==(const ClientHello&, const ClientHello&) = default;
};

// A name as the hellos carry it: the first 40 characters within 255 bytes.
std::string helloName(std::string_view name);

}  // namespace ostrel
