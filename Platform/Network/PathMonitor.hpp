#pragma once

// Which interfaces currently lead somewhere, and of what type they are, as the
// connection layer sees them. A monitor reports the path when started and
// after changes, on the executor it was started on.

#include "Platform/Dispatch/Dispatch.hpp"
#include "Platform/Network/Interfaces.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

enum class InterfaceType {
    wifi,
    wiredEthernet,
    cellular,
    loopback,
    other,  // tunnels, VPNs and anything else
};

struct NetworkInterface {
    std::string name;
    InterfaceType type = InterfaceType::other;
    friend bool operator==(const NetworkInterface&, const NetworkInterface&) = default;
};

struct NetworkPath {
    // In the system's order, prohibited types left out.
    std::vector<NetworkInterface> availableInterfaces;
};

class PathMonitor {
public:
    using UpdateHandler = std::function<void(const NetworkPath&)>;
    virtual ~PathMonitor() = default;
    // The handler is dropped uncalled after cancel().
    virtual void start(Executor& executor, UpdateHandler handler) = 0;
    virtual void cancel() = 0;
};

namespace pathMonitor {

// The type of an interface from its flags and the kernel's view of the device:
// loopback, point-to-point (tunnels) and tun/tap/WireGuard devices are what
// they are, wireless devices are Wi-Fi, the rest wired.
InterfaceType typeOf(const InterfaceAddress& entry);

// The up interfaces of a snapshot, one entry a name, in order, without the
// prohibited types.
NetworkPath pathOf(const std::vector<InterfaceAddress>& interfaces, const std::vector<InterfaceType>& prohibited);

// A monitor over the live interface list: it reports the path once when
// started (the live system has no change notices here).
std::shared_ptr<PathMonitor> make(std::vector<InterfaceType> prohibited);

}  // namespace pathMonitor
}  // namespace platform
