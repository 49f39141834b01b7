#pragma once

// What this host needs to open a direct UDP path across the internet: the
// interface that leads outside without a tunnel, the UDP parameters of a
// path, and this device's IPv6 address of the internet.

#include "Ostrel/Reach/InterfaceNames.hpp"
#include "Platform/Dispatch/Dispatch.hpp"
#include "Platform/Network/Interfaces.hpp"
#include "Platform/Network/PathMonitor.hpp"
#include "Platform/Network/UdpParameters.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace vorlane::Direct {

// The interface found to lead outside without a tunnel, empty at start; set by
// findOutsideInterface (also back to empty) and read by parameters.
std::optional<platform::NetworkInterface> outsideInterface();
void setOutsideInterface(std::optional<platform::NetworkInterface> interface);

// UDP with local endpoint reuse, over IPv6 or IPv4, from "::" or "0.0.0.0" on
// the local port when one is given; avoiding tunnels prohibits interfaces of
// type other and requires the outside interface when one is known.
platform::UdpParameters parameters(std::optional<std::uint16_t> localPort, bool avoidingTunnels, bool v6);

// This device's IPv6 address of the internet as numeric text: the first global
// address on an up, non-loopback interface of a wired, wireless or cellular
// link.
std::optional<std::string> globalIPv6(std::span<const platform::InterfaceAddress> interfaces,
                                      const ostrel::InterfaceNames& names = {});
std::optional<std::string> globalIPv6(const ostrel::InterfaceNames& names = {});

using InterfaceCompletion = std::function<void(std::optional<platform::NetworkInterface>)>;

// Finds the first available interface that is neither a tunnel nor loopback
// on the first path update, or nothing after 1 second; remembers it in
// outsideInterface and calls the completion once, on `queue`. Without a
// monitor the live one is used.
void findOutsideInterface(platform::Executor& queue, InterfaceCompletion completion,
                          std::shared_ptr<platform::PathMonitor> monitor = nullptr);

}  // namespace vorlane::Direct
