#pragma once

// Whether a peer lies on one of the networks this Mac is attached to right
// now. Nothing is cached: every live question reads the interface list afresh,
// so a change of network shows at the next question.

#include "Platform/Network/Interfaces.hpp"
#include "Platform/Network/NetworkAddress.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace ostrel::LocalNetwork {

struct IPv4Network {
    std::uint32_t network = 0;  // host order, the address masked with `mask`
    std::uint32_t mask = 0;
    friend bool operator==(const IPv4Network&, const IPv4Network&) = default;
};

struct AttachedNetworks {
    std::vector<IPv4Network> v4;
    // The /64 prefixes of the interfaces' IPv6 addresses, fe00::/8 left out.
    std::vector<std::array<std::uint8_t, 8>> v6;
};

// From a snapshot of the interface list: only interfaces that are up and
// neither loopback nor point-to-point (tunnels never count), IPv4 entries only
// with a non-zero netmask.
AttachedNetworks attachedNetworks(std::span<const platform::InterfaceAddress> interfaces);

// Loopback and link-local addresses are always local; an IPv4-mapped IPv6
// address is judged as its IPv4 address.
bool isLocal(const platform::IpAddress& address, const AttachedNetworks& networks);
bool isLocal(const platform::Endpoint& endpoint, const AttachedNetworks& networks);

// Against the interfaces as they are now.
bool isLocal(const platform::Endpoint& endpoint);

}  // namespace ostrel::LocalNetwork
