/*
 * Converts addresses and endpoints between bytes and text, and IPv4 between its plain and
 * IPv6-mapped forms. Both families share one 16-byte array, with the family telling how much of it
 * counts. Endpoint parsing splits off the port and leaves the host to IpAddress::parse(), which
 * accepts numeric forms and never looks up host names.
 */
#include "Platform/Network/NetworkAddress.hpp"

#include <arpa/inet.h>
#include <net/if.h>

#include <charconv>
#include <cstring>

namespace platform {

namespace {
constexpr std::array<std::uint8_t, 12> mappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
}

// The other twelve bytes stay zero. The defaulted comparison covers the whole array, so equal IPv4
// addresses depend on that.
IpAddress IpAddress::v4(std::array<std::uint8_t, 4> bytes) {
    IpAddress address;
    std::memcpy(address.bytes_.data(), bytes.data(), 4);
    return address;
}

IpAddress IpAddress::v6(std::array<std::uint8_t, 16> bytes, std::uint32_t scopeId) {
    IpAddress address;
    address.family_ = Family::v6;
    address.bytes_ = bytes;
    address.scopeId_ = scopeId;
    return address;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
    if (text.empty() || text.size() > 100) return std::nullopt;
    std::string owned(text);
    std::array<std::uint8_t, 16> raw{};
    // A colon decides the family: none means dotted IPv4, and a zone is looked for in IPv6 text
    // alone.
    if (owned.find(':') == std::string::npos) {
        if (::inet_pton(AF_INET, owned.c_str(), raw.data()) != 1) return std::nullopt;
        return v4({raw[0], raw[1], raw[2], raw[3]});
    }
    std::uint32_t scope = 0;
    if (const auto percent = owned.find('%'); percent != std::string::npos) {
        const std::string zone = owned.substr(percent + 1);
        // inet_pton knows no zones, so the text is cut before the '%'.
        owned.resize(percent);
        if (zone.empty()) return std::nullopt;
        const auto* end = zone.data() + zone.size();
        auto [next, error] = std::from_chars(zone.data(), end, scope);
        // A zone that is not wholly a number is tried as an interface name: "2" is scope 2
        // directly, while "eth0" or "2x" is looked up. Index 0 means there is no such interface on
        // this machine.
        if (error != std::errc() || next != end) {
            scope = ::if_nametoindex(zone.c_str());
            if (scope == 0) return std::nullopt;
        }
    }
    if (::inet_pton(AF_INET6, owned.c_str(), raw.data()) != 1) return std::nullopt;
    return v6(raw, scope);
}

// The span points into this object and must not outlive it.
std::span<const std::uint8_t> IpAddress::bytes() const {
    return std::span<const std::uint8_t>(bytes_.data(), isV4() ? 4 : 16);
}

std::string IpAddress::text() const {
    char buffer[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(isV4() ? AF_INET : AF_INET6, bytes_.data(), buffer, sizeof buffer);
    std::string result(buffer);
    // The zone is written as a number, so "fe80::1%eth0" comes back as "fe80::1%2" when eth0 has
    // index 2.
    if (isV6() && scopeId_ != 0) {
        result.push_back('%');
        result.append(std::to_string(scopeId_));
    }
    return result;
}

bool IpAddress::isLoopback() const {
    if (isV4()) return bytes_[0] == 127;
    const auto plain = unmapped();
    if (plain.isV4()) return plain.isLoopback();
    static constexpr std::array<std::uint8_t, 16> loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return bytes_ == loopback;
}

bool IpAddress::isUnspecified() const {
    const auto view = bytes();
    for (auto byte : view)
        if (byte != 0) return false;
    return true;
}

IpAddress IpAddress::unmapped() const {
    // The first twelve bytes decide. A mapped address loses its scope here, as IPv4 has none.
    if (isV4() || std::memcmp(bytes_.data(), mappedPrefix.data(), mappedPrefix.size()) != 0) return *this;
    return v4({bytes_[12], bytes_[13], bytes_[14], bytes_[15]});
}

IpAddress IpAddress::mapped() const {
    if (isV6()) return *this;
    std::array<std::uint8_t, 16> raw{};
    std::memcpy(raw.data(), mappedPrefix.data(), mappedPrefix.size());
    std::memcpy(raw.data() + 12, bytes_.data(), 4);
    return v6(raw);
}

std::string Endpoint::text() const {
    std::string result;
    if (address.isV6()) result.push_back('[');
    result.append(address.text());
    if (address.isV6()) result.push_back(']');
    result.push_back(':');
    result.append(std::to_string(port));
    return result;
}

std::optional<Endpoint> Endpoint::parse(std::string_view text) {
    std::string_view host;
    std::string_view portText;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        // The length test comes before the index, so "[::1]" without a port is refused instead of
        // read past its end.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
        host = text.substr(1, close - 1);
        portText = text.substr(close + 2);
        if (host.find(':') == std::string_view::npos) return std::nullopt;
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        host = text.substr(0, colon);
        portText = text.substr(colon + 1);
        if (host.find(':') != std::string_view::npos) return std::nullopt;  // IPv6 needs brackets
    }
    // Wider than the port, so 65536 is seen as too large instead of wrapping to 0.
    unsigned value = 0;
    const auto* end = portText.data() + portText.size();
    auto [next, error] = std::from_chars(portText.data(), end, value);
    // from_chars takes no sign or leading space for an unsigned value, and the end check refuses
    // "7810x". Port 0 is accepted.
    if (portText.empty() || error != std::errc() || next != end || value > 65535) return std::nullopt;
    auto address = IpAddress::parse(host);
    if (!address) return std::nullopt;
    return Endpoint{*address, static_cast<std::uint16_t>(value)};
}

}  // namespace platform
