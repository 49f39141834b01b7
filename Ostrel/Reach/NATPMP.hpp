#pragma once

// The two client requests of NAT-PMP and the router's replies to them.

#include "Ostrel/Wire/Bytes.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace ostrel::NATPMP {

inline constexpr std::uint16_t port = 5351;

struct ExternalAddress {
    // The router's outside IPv4 address as a dotted quad.
    std::string address;
    friend bool operator==(const ExternalAddress&, const ExternalAddress&) = default;
};

struct Mapping {
    std::uint16_t internalPort = 0;
    std::uint16_t externalPort = 0;
    std::uint32_t lifetime = 0;  // seconds
    friend bool operator==(const Mapping&, const Mapping&) = default;
};

struct Refused {
    std::uint16_t code = 0;  // the router's non-zero result code
    friend bool operator==(const Refused&, const Refused&) = default;
};

using Reply = std::variant<ExternalAddress, Mapping, Refused>;

Bytes externalAddressRequest();
// A UDP mapping; lifetime 0 removes it.
Bytes mappingRequest(std::uint16_t internalPort, std::uint16_t externalPort, std::uint32_t lifetime);

// Nothing for a truncated reply, another version, a request echoed back, or a
// reply to anything but the two requests above.
std::optional<Reply> parse(ByteView datagram);

}  // namespace ostrel::NATPMP
