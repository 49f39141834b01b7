#pragma once

#include "Ostrel/Reach/OutsideEndpoint.hpp"

#include <optional>
#include <span>

namespace ostrel {

// How the network maps outside ports for one local port.
enum class PortMapping {
    sameForAll,      // one outside port for all destinations
    perDestination,  // another outside port for each destination
    unknown,         // not measured
};

// From the answers several echo services gave for one local port (empty where
// a service gave none): fewer than two answers tell nothing.
PortMapping portMapping(std::span<const std::optional<OutsideEndpoint>> answers);

}  // namespace ostrel
