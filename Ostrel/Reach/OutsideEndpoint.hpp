#pragma once

#include "Ostrel/Json/Json.hpp"
#include "Ostrel/Reach/AddressText.hpp"
#include "Platform/Network/NetworkAddress.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace ostrel {

// An address and UDP port as this Mac, or a client, is seen from the internet.
// The text is kept as it came; two spellings of one IPv6 address are two
// different endpoints.
struct OutsideEndpoint {
    static constexpr std::size_t maxAddressBytes = 45;

    std::string address;
    std::uint16_t port = 0;

    OutsideEndpoint() = default;
    OutsideEndpoint(std::string address, std::uint16_t port) : address(std::move(address)), port(port) {}

    // A non-zero port and an address of at most 45 bytes of hexadecimal
    // digits, "." and ":" that reads strictly as a dotted quad or an IPv6
    // address.
    bool isWellFormed() const;
    // Well formed, and a public IPv4 address or a global IPv6 address.
    bool isOfTheInternet() const;

    // The address as the checks read it; whoever sends to the endpoint uses
    // these bytes rather than reading the text again. Nothing when not well
    // formed.
    std::optional<platform::Endpoint> endpoint() const;

    static std::optional<OutsideEndpoint> fromJson(const Json::Value& value);
    Json::Value toJson() const;

    friend bool operator==(const OutsideEndpoint&, const OutsideEndpoint&) = default;

private:
    // The 16 bytes of an address text holding ":", else nothing.
    std::optional<AddressText::V6> v6Bytes() const;
};

}  // namespace ostrel
