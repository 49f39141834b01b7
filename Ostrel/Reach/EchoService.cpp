/*
 * Parses a comma-separated list of "host:port" texts into echo services. Each item is trimmed,
 * split at its last colon, stripped of IPv6 brackets and checked for a port from 1 to 65535. One
 * bad item fails the whole list. Host names are not checked beyond being non-empty.
 */
#include "Ostrel/Reach/EchoService.hpp"

#include <charconv>

namespace ostrel {

namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Brackets around an IPv6 literal are not part of the host.
std::string_view unbracketed(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

std::optional<EchoService> entry(std::string_view text) {
    text = trimmed(text);
    // The last colon is the port's, since an IPv6 host has its own: "[::1]:9000" gives host "::1"
    // and port 9000.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view host = unbracketed(text.substr(0, colon));
    const std::string_view portText = text.substr(colon + 1);
    unsigned port = 0;
    const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // from_chars stops at the first character that is no digit, so the end must be compared too,
    // or "80x" would pass as 80. An empty port sets the error.
    if (host.empty() || error != std::errc{} || end != portText.data() + portText.size() || port == 0 ||
        port > 65535)
        return std::nullopt;
    return EchoService{std::string(host), static_cast<std::uint16_t>(port)};
}

}  // namespace

std::optional<std::vector<EchoService>> parseEchoServices(std::string_view text) {
    std::vector<EchoService> services;
    while (true) {
        const auto comma = text.find(',');
        // An empty item has no colon and fails, so empty text, a doubled comma or a trailing one
        // gives nothing rather than a shorter list.
        auto service = entry(text.substr(0, comma));
        if (!service) return std::nullopt;
        services.push_back(std::move(*service));
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return services;
}

}  // namespace ostrel
