#pragma once

// Which echo services the host asks. TESSARY_ECHO_SERVICES (a comma-separated
// list of host:port, "[v6]:port" for an IPv6 literal) replaces the two public
// services for everything that asks them, so that tests and scripts can point
// every question at loopback.

#include "Vorlane/Reach/EchoQuestion.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace vorlane::EchoServices {

// Nothing for an empty list or any entry without a host or a port of 1 to 65535.
std::optional<std::vector<ostrel::EchoService>> parse(std::string_view text);

// TESSARY_ECHO_SERVICES when set (no service at all when it does not read),
// else the public services.
std::vector<ostrel::EchoService> configured();

// The server's list: the one service of "--echo-service" when given, else
// configured().
std::vector<ostrel::EchoService> forServer();

}  // namespace vorlane::EchoServices
