#pragma once

#include "Ostrel/Reach/PortMapping.hpp"

#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// What one reachability check of this Mac found, and what that means.
struct ReachabilityVerdict {
    bool hasGlobalIPv6 = false;
    // The outside address the router gave over NAT-PMP.
    std::optional<std::string> routerExternalAddress;
    bool routerAnswered = false;
    PortMapping mapping = PortMapping::unknown;

    // The router is on the internet (a public outside address).
    bool routerCanOpenAPort() const;
    // The router's own outside address is private or carrier-grade NAT.
    bool isBehindAnotherNAT() const;
    // Three or four English lines: IPv6, router, meeting (when measured), summary.
    std::vector<std::string> lines() const;

    friend bool operator==(const ReachabilityVerdict&, const ReachabilityVerdict&) = default;
};

}  // namespace ostrel
