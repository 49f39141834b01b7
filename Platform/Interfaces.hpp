#pragma once

// The machine's network interfaces and default gateway.

#include "Platform/NetworkAddress.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct InterfaceAddress {
    std::string name;  // "eth0", "lo", ...
    IpAddress address;
    std::optional<IpAddress> netmask;
    bool up = false;
    bool loopback = false;
    bool pointToPoint = false;

    IpAddress::Family family() const { return address.family(); }
    friend bool operator==(const InterfaceAddress&, const InterfaceAddress&) = default;
};

namespace interfaces {

// Every IPv4 and IPv6 address of every interface, in the system's order.
std::vector<InterfaceAddress> list();

// The IPv4 default gateway: the address in TESSARY_GATEWAY when that is set
// (so tests and scripts can point it at loopback), else the first default
// route of /proc/net/route; none when neither gives one.
std::optional<IpAddress> defaultGateway();

// The gateway of the first up default route in the text of /proc/net/route.
std::optional<IpAddress> gatewayFromRouteTable(std::string_view table);

}  // namespace interfaces
}  // namespace platform
