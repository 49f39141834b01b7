#pragma once

#include "Ostrel/Json/Json.hpp"
#include "Ostrel/Reach/OutsideEndpoint.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// How a client may reach this Mac: its local addresses and its outside IPv4 and
// IPv6 endpoints, with whether the outside port is known to be open.
struct MacWays {
    static constexpr std::size_t maxAddresses = 8;
    static constexpr std::size_t maxLocalNameBytes = 64;

    // Set once by the program entry, before any server starts, when a test echo
    // service is in use: outside endpoints then only need to be well formed.
    static inline bool checking = false;

    std::vector<std::string> localAddresses;
    std::optional<OutsideEndpoint> outside;
    std::optional<OutsideEndpoint> outside6;
    std::optional<bool> outsideIsOpen;

    // The value may be sent or accepted.
    bool isValid() const;

    // A private or carrier-grade NAT dotted quad, or a plain name ending in
    // ".local" (ASCII letters, digits and "-" before it, at most 64 bytes).
    static bool isAcceptable(std::string_view localAddress);

    // Checks types only; callers ask `isValid`.
    static std::optional<MacWays> fromJson(const Json::Value& value);
    Json::Value toJson() const;

    friend bool operator==(const MacWays&, const MacWays&) = default;
};

// The few addresses a client tries, in order: the one the user gave, then those
// the host told, trimmed of blanks and tabs, empty ones and repeats (ignoring
// case) left out, at most 4.
std::vector<std::string> addressesToTry(std::string_view given, const std::vector<std::string>& told);

}  // namespace ostrel
