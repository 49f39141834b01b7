#include "Ostrel/Reach/OutsideEndpoint.hpp"

#include "Ostrel/Reach/IPv4Kind.hpp"
#include "Ostrel/Reach/IPv6Kind.hpp"

#include <algorithm>

namespace ostrel {

namespace {

bool isAddressCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' || c == ':';
}

}  // namespace

std::optional<AddressText::V6> OutsideEndpoint::v6Bytes() const {
    if (address.find(':') == std::string::npos) return std::nullopt;
    return AddressText::parseIPv6(address);
}

bool OutsideEndpoint::isWellFormed() const {
    if (port == 0) return false;
    if (address.size() > maxAddressBytes) return false;
    if (!std::all_of(address.begin(), address.end(), isAddressCharacter)) return false;
    if (ipv4Kind(address)) return true;
    return v6Bytes().has_value();
}

bool OutsideEndpoint::isOfTheInternet() const {
    if (!isWellFormed()) return false;
    if (const auto kind = ipv4Kind(address)) return *kind == IPv4Kind::publicAddress;
    const auto bytes = v6Bytes();
    return bytes && ipv6Kind(*bytes) == IPv6Kind::global;
}

std::optional<platform::Endpoint> OutsideEndpoint::endpoint() const {
    if (!isWellFormed()) return std::nullopt;
    if (const auto v4 = AddressText::parseIPv4(address)) return platform::Endpoint{platform::IpAddress::v4(*v4), port};
    if (const auto v6 = v6Bytes()) return platform::Endpoint{platform::IpAddress::v6(*v6), port};
    return std::nullopt;
}

std::optional<OutsideEndpoint> OutsideEndpoint::fromJson(const Json::Value& value) {
    Json::ObjectReader reader(value);
    OutsideEndpoint endpoint;
    endpoint.address = reader.required<std::string>("address");
    endpoint.port = reader.required<std::uint16_t>("port");
    if (!reader.ok()) return std::nullopt;
    return endpoint;
}

Json::Value OutsideEndpoint::toJson() const {
    return Json::ObjectWriter().put("address", address).put("port", port).take();
}

}  // namespace ostrel
