#pragma once

// The machine's network interfaces and default gateway.

#include "Platform/Network/NetworkAddress.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// What the kernel says an interface's link is.
enum class LinkKind {
    unknown,   // nothing to read (no such interface in the folder, no sysfs)
    wired,     // an Ethernet device of the machine's own
    wireless,  // a Wi-Fi device of the machine's own
    other,     // loopback, tunnels, bridges, veth pairs and other virtual links
};

struct InterfaceAddress {
    std::string name;  // "eth0", "lo", ...
    IpAddress address;
    std::optional<IpAddress> netmask;
    bool up = false;
    bool loopback = false;
    bool pointToPoint = false;
    LinkKind link = LinkKind::unknown;

    IpAddress::Family family() const { return address.family(); }
    friend bool operator==(const InterfaceAddress&, const InterfaceAddress&) = default;
};

namespace interfaces {

// Every IPv4 and IPv6 address of every interface, in the system's order, with
// the link kind of linkKind() in /sys/class/net.
std::vector<InterfaceAddress> list();

inline const std::filesystem::path systemClassFolder = "/sys/class/net";

// The kind of interface `name` as the network class folder of sysfs tells it:
// its link-layer "type" is Ethernet (1), it has a "wireless" folder or a
// "phy80211" link for Wi-Fi, and the device it stands for is not under
// devices/virtual (where bridges, veth pairs and tunnels live).
LinkKind linkKind(const std::filesystem::path& classFolder, const std::string& name);

// The IPv4 default gateway: the address in TESSARY_GATEWAY when that is set
// (so tests and scripts can point it at loopback), else the first default
// route of /proc/net/route; none when neither gives one.
std::optional<IpAddress> defaultGateway();

// The gateway of the first up default route in the text of /proc/net/route.
std::optional<IpAddress> gatewayFromRouteTable(std::string_view table);

}  // namespace interfaces
}  // namespace platform
