#include "Ostrel/Reach/IPv4Kind.hpp"

namespace ostrel {

std::optional<IPv4Kind> ipv4Kind(std::string_view text) {
    const auto bytes = AddressText::parseIPv4(text);
    if (!bytes) return std::nullopt;
    return ipv4Kind(*bytes);
}

IPv4Kind ipv4Kind(const AddressText::V4& bytes) {
    const auto first = bytes[0];
    const auto second = bytes[1];
    if (first == 0 || first >= 224) return IPv4Kind::reserved;
    if (first == 10) return IPv4Kind::privateNetwork;
    if (first == 100 && second >= 64 && second <= 127) return IPv4Kind::carrierNAT;
    if (first == 127) return IPv4Kind::loopback;
    if (first == 169 && second == 254) return IPv4Kind::linkLocal;
    if (first == 172 && second >= 16 && second <= 31) return IPv4Kind::privateNetwork;
    if (first == 192 && second == 168) return IPv4Kind::privateNetwork;
    return IPv4Kind::publicAddress;
}

}  // namespace ostrel
