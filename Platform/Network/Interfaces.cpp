/*
 * Reads interface addresses, link kinds and the default gateway from the system. list() walks the
 * getifaddrs chain and asks linkKind() about each new name; defaultGateway() prefers the
 * environment and otherwise hands the route file's text to gatewayFromRouteTable(). The two
 * parsers take their folder or text as an argument, so they also work on prepared input. Nothing
 * is cached between calls.
 */
#include "Platform/Network/Interfaces.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace platform::interfaces {

namespace {

// Null (an interface without address or netmask) and families other than IPv4 and IPv6, such as
// packet entries, give nothing. The IPv6 scope is kept because the same link-local address can
// exist on several links.
std::optional<IpAddress> fromSockaddr(const sockaddr* address) {
    if (!address) return std::nullopt;
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        std::array<std::uint8_t, 4> raw{};
        std::memcpy(raw.data(), &in->sin_addr, 4);
        return IpAddress::v4(raw);
    }
    if (address->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        std::array<std::uint8_t, 16> raw{};
        std::memcpy(raw.data(), &in6->sin6_addr, 16);
        return IpAddress::v6(raw, in6->sin6_scope_id);
    }
    return std::nullopt;
}

constexpr int ethernetType = 1;  // ARPHRD_ETHER, also for Wi-Fi

}  // namespace

LinkKind linkKind(const std::filesystem::path& classFolder, const std::string& name) {
    // The name becomes one path component, so a slash, "." or ".." would lead out of the class
    // folder.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return LinkKind::unknown;
    const auto entry = classFolder / name;
    std::error_code error;
    std::ifstream typeFile(entry / "type");
    int type = -1;
    if (!(typeFile >> type)) return LinkKind::unknown;
    // Loopback, for example, has type 772 and ends here as other.
    if (type != ethernetType) return LinkKind::other;
    // Each entry links to its device; virtual ones are made by software.
    const auto device = std::filesystem::read_symlink(entry, error);
    // If the entry can't be read as a link, this test is skipped and the kind rests on the Wi-Fi
    // markers below. It must precede them, since a virtual device may also have type 1.
    if (!error && device.generic_string().find("devices/virtual/") != std::string::npos) return LinkKind::other;
    const auto present = [&](const char* name) {
        // symlink_status does not follow links, so "phy80211" counts by its own presence, whatever
        // it points to.
        return std::filesystem::symlink_status(entry / name, error).type() != std::filesystem::file_type::not_found;
    };
    if (present("wireless") || present("phy80211")) return LinkKind::wireless;
    return LinkKind::wired;
}

std::vector<InterfaceAddress> list() {
    ifaddrs* head = nullptr;
    if (::getifaddrs(&head) != 0) return {};
    // Frees the chain on every way out, exceptions included. The results hold copies, so nothing
    // points into it afterwards.
    std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(head, &::freeifaddrs);
    std::vector<InterfaceAddress> result;
    std::map<std::string, LinkKind> kinds;  // an interface with several addresses is read once
    for (const ifaddrs* item = head; item; item = item->ifa_next) {
        auto address = fromSockaddr(item->ifa_addr);
        if (!address) continue;
        InterfaceAddress entry;
        entry.name = item->ifa_name ? item->ifa_name : "";
        entry.address = *address;
        entry.netmask = fromSockaddr(item->ifa_netmask);
        entry.up = (item->ifa_flags & IFF_UP) != 0;
        entry.loopback = (item->ifa_flags & IFF_LOOPBACK) != 0;
        entry.pointToPoint = (item->ifa_flags & IFF_POINTOPOINT) != 0;
        // An eth0 with one IPv4 and two IPv6 addresses gives three entries but one linkKind()
        // call.
        auto known = kinds.find(entry.name);
        if (known == kinds.end()) known = kinds.emplace(entry.name, linkKind(systemClassFolder, entry.name)).first;
        entry.link = known->second;
        result.push_back(std::move(entry));
    }
    return result;
}

std::optional<IpAddress> gatewayFromRouteTable(std::string_view table) {
    // Columns: Iface Destination Gateway Flags RefCnt Use Metric Mask ...;
    // addresses are hexadecimal in the machine's byte order.
    std::istringstream lines{std::string(table)};
    std::string line;
    std::getline(lines, line);  // header
    constexpr unsigned long routeUp = 0x1, routeGateway = 0x2;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, flags;
        if (!(fields >> name >> destination >> gateway >> flags)) continue;
        char* end = nullptr;
        const unsigned long destinationValue = std::strtoul(destination.c_str(), &end, 16);
        // Destination 00000000 marks the default route; a field with trailing non-hexadecimal
        // characters is skipped as well.
        if (*end != '\0' || destinationValue != 0) continue;
        const unsigned long gatewayValue = std::strtoul(gateway.c_str(), &end, 16);
        if (*end != '\0' || gatewayValue == 0 || gateway.size() != 8) continue;
        const unsigned long flagValue = std::strtoul(flags.c_str(), &end, 16);
        // Both bits are needed: flags 0003 pass, while 0001, a route that is up but has no
        // gateway, does not.
        if (*end != '\0' || (flagValue & (routeUp | routeGateway)) != (routeUp | routeGateway)) continue;
        // Narrowing to 32 bits first makes the copy take the right four bytes whatever the size of
        // long. On a little-endian machine 0100A8C0 lands in memory as C0 A8 00 01, which is
        // 192.168.0.1.
        const auto raw = static_cast<std::uint32_t>(gatewayValue);
        std::array<std::uint8_t, 4> bytes{};
        std::memcpy(bytes.data(), &raw, 4);
        return IpAddress::v4(bytes);
    }
    return std::nullopt;
}

std::optional<IpAddress> defaultGateway() {
    // An empty variable counts as unset. A set one that does not parse yields no gateway; the
    // route table is not consulted then.
    if (const char* configured = std::getenv("TESSARY_GATEWAY"); configured && *configured)
        return IpAddress::parse(configured);
    std::ifstream file("/proc/net/route");
    if (!file) return std::nullopt;
    std::stringstream text;
    // Reads to the end of the stream, because files under /proc report no useful size in advance.
    text << file.rdbuf();
    return gatewayFromRouteTable(text.str());
}

}  // namespace platform::interfaces
