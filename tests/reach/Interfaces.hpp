#pragma once

#include "Platform/Network/Interfaces.hpp"

#include <stdexcept>
#include <string>

namespace reach_test {

inline platform::IpAddress ip(const std::string& text) {
    const auto address = platform::IpAddress::parse(text);
    if (!address) throw std::invalid_argument("bad address in a test: " + text);
    return *address;
}

enum class Link { ethernet, tunnel, loopback, down };

// One entry of an interface snapshot, as getifaddrs would give it.
inline platform::InterfaceAddress entry(const std::string& name, const std::string& address,
                                        std::optional<std::string> netmask = std::nullopt, Link link = Link::ethernet) {
    platform::InterfaceAddress out;
    out.name = name;
    out.address = ip(address);
    if (netmask) out.netmask = ip(*netmask);
    out.up = link != Link::down;
    out.loopback = link == Link::loopback;
    out.pointToPoint = link == Link::tunnel;
    return out;
}

}  // namespace reach_test
