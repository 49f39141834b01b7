#pragma once

// The echo services (STUN) a host asks how it is seen from the internet, and
// the option text that names them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

struct EchoService {
    std::string host;  // a name or a numeric IPv4 address
    std::uint16_t port = 0;
    friend bool operator==(const EchoService&, const EchoService&) = default;
};

// A comma-separated list of host:port ("[v6]:port" for an IPv6 literal, blanks
// around an entry allowed); nothing for an empty list or any entry without a
// host or a port of 1 to 65535.
std::optional<std::vector<EchoService>> parseEchoServices(std::string_view text);

}  // namespace ostrel
