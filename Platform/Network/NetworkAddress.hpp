#pragma once

// Addresses and endpoints of the UDP layer, IPv4 and IPv6 alike.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

class IpAddress {
public:
    enum class Family : std::uint8_t { v4, v6 };

    // 0.0.0.0
    IpAddress() = default;
    static IpAddress v4(std::array<std::uint8_t, 4> bytes);
    static IpAddress v6(std::array<std::uint8_t, 16> bytes, std::uint32_t scopeId = 0);
    // Numeric forms only: "192.0.2.1", "2001:db8::1", "fe80::1%2" or
    // "fe80::1%eth0". An IPv4 address in IPv6 form (::ffff:192.0.2.1) stays
    // IPv6; see unmapped().
    static std::optional<IpAddress> parse(std::string_view text);

    Family family() const { return family_; }
    bool isV4() const { return family_ == Family::v4; }
    bool isV6() const { return family_ == Family::v6; }
    // 4 or 16 bytes, in network order.
    std::span<const std::uint8_t> bytes() const;
    std::uint32_t scopeId() const { return scopeId_; }
    // The usual text form ("192.0.2.1", "2001:db8::1", "fe80::1%2").
    std::string text() const;

    bool isLoopback() const;
    bool isUnspecified() const;
    // ::ffff:a.b.c.d as the IPv4 address a.b.c.d; any other address as is.
    IpAddress unmapped() const;
    // The IPv4 address in IPv6 form; an IPv6 address as is.
    IpAddress mapped() const;

    friend auto operator<=>(const IpAddress&, const IpAddress&) = default;

private:
    Family family_ = Family::v4;
    std::array<std::uint8_t, 16> bytes_{};
    std::uint32_t scopeId_ = 0;
};

struct Endpoint {
    IpAddress address;
    std::uint16_t port = 0;

    std::string host() const { return address.text(); }
    // "192.0.2.1:7810", "[2001:db8::1]:7810".
    std::string text() const;
    // The forms text() writes; an IPv6 address needs its brackets.
    static std::optional<Endpoint> parse(std::string_view text);

    friend auto operator<=>(const Endpoint&, const Endpoint&) = default;
};

}  // namespace platform
