#pragma once

// How a UDP connection is to be made: from which local endpoint, over which
// internet protocol version, and over which interfaces.

#include "Platform/Network/NetworkAddress.hpp"
#include "Platform/Network/PathMonitor.hpp"

#include <optional>
#include <vector>

namespace platform {

enum class IpVersion { any, v4, v6 };

struct UdpParameters {
    // Lets the connection leave from a port that a listener already holds.
    bool allowLocalEndpointReuse = false;
    IpVersion ipVersion = IpVersion::any;
    std::optional<Endpoint> requiredLocalEndpoint;
    std::vector<InterfaceType> prohibitedInterfaceTypes;
    std::optional<NetworkInterface> requiredInterface;

    friend bool operator==(const UdpParameters&, const UdpParameters&) = default;
};

}  // namespace platform
