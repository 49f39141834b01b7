#include "Ostrel/Reach/LocalNetwork.hpp"

#include "Ostrel/Reach/IPv4Kind.hpp"
#include "Ostrel/Reach/IPv6Kind.hpp"

#include <algorithm>

namespace ostrel::LocalNetwork {

namespace {

std::uint32_t hostOrder(std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | static_cast<std::uint32_t>(bytes[3]);
}

bool isLocalV4(std::span<const std::uint8_t> bytes, const AttachedNetworks& networks) {
    if (bytes.size() != 4) return false;
    const auto kind = ipv4Kind(AddressText::V4{bytes[0], bytes[1], bytes[2], bytes[3]});
    if (kind == IPv4Kind::loopback || kind == IPv4Kind::linkLocal) return true;
    const auto value = hostOrder(bytes);
    return std::any_of(networks.v4.begin(), networks.v4.end(),
                       [&](const IPv4Network& n) { return (value & n.mask) == n.network; });
}

}  // namespace

AttachedNetworks attachedNetworks(std::span<const platform::InterfaceAddress> interfaces) {
    AttachedNetworks networks;
    for (const auto& entry : interfaces) {
        if (!entry.up || entry.loopback || entry.pointToPoint) continue;
        const auto bytes = entry.address.bytes();
        if (entry.address.isV6()) {
            // Link-local and the old site-local ranges say nothing about where a peer is.
            if (bytes[0] == 0xFE) continue;
            std::array<std::uint8_t, 8> prefix{};
            std::copy_n(bytes.begin(), 8, prefix.begin());
            networks.v6.push_back(prefix);
        } else {
            if (!entry.netmask || !entry.netmask->isV4()) continue;
            const auto mask = hostOrder(entry.netmask->bytes());
            if (mask == 0) continue;
            networks.v4.push_back({hostOrder(bytes) & mask, mask});
        }
    }
    return networks;
}

bool isLocal(const platform::IpAddress& address, const AttachedNetworks& networks) {
    if (address.isV4()) return isLocalV4(address.bytes(), networks);
    const auto plain = address.unmapped();
    if (plain.isV4()) return isLocalV4(plain.bytes(), networks);
    const auto bytes = address.bytes();
    const auto kind = ipv6Kind(bytes);
    if (kind == IPv6Kind::loopback || kind == IPv6Kind::linkLocal) return true;
    return std::any_of(networks.v6.begin(), networks.v6.end(),
                       [&](const auto& prefix) { return std::equal(prefix.begin(), prefix.end(), bytes.begin()); });
}

bool isLocal(const platform::Endpoint& endpoint, const AttachedNetworks& networks) {
    return isLocal(endpoint.address, networks);
}

bool isLocal(const platform::Endpoint& endpoint) {
    const auto interfaces = platform::interfaces::list();
    return isLocal(endpoint, attachedNetworks(interfaces));
}

}  // namespace ostrel::LocalNetwork
