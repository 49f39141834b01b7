#pragma once

#include "Ostrel/Wire/Bytes.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace ostrel {

// The host's handshake payload: its name, whether the client was just paired,
// and, when the client's protocol version is refused, the host's own version.
struct ServerHello {
    std::string hostName;
    bool didPair = false;
    std::optional<std::uint8_t> refusedForVersion;

    ServerHello() = default;
    ServerHello(std::string hostName, bool didPair, std::optional<std::uint8_t> refusedForVersion = std::nullopt)
        : hostName(std::move(hostName)), didPair(didPair), refusedForVersion(refusedForVersion) {}

    Bytes encode() const;
    static std::optional<ServerHello> decode(ByteView payload);

    friend bool operator==(const ServerHello&, const ServerHello&) = default;
};

}  // namespace ostrel
