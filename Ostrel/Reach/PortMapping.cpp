#include "Ostrel/Reach/PortMapping.hpp"

#include <vector>

namespace ostrel {

PortMapping portMapping(std::span<const std::optional<OutsideEndpoint>> answers) {
    std::vector<const OutsideEndpoint*> present;
    for (const auto& answer : answers)
        if (answer) present.push_back(&*answer);
    if (present.size() < 2) return PortMapping::unknown;
    for (const auto* answer : present)
        if (*answer != *present.front()) return PortMapping::perDestination;
    return PortMapping::sameForAll;
}

}  // namespace ostrel
