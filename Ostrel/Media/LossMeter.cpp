/*
 * Each call compares the running totals with those kept from the call before, so the loss covers
 * just the interval between them.
 */
#include "Ostrel/Media/LossMeter.hpp"

#include <algorithm>

namespace ostrel {

std::optional<double> LossMeter::take(std::optional<std::uint64_t> highestCounter, std::uint64_t acceptedCount) {
    if (!highestCounter) return std::nullopt;
    std::optional<double> loss;
    if (lastHighest_ && *lastHighest_ < *highestCounter && acceptedCount >= lastAccepted_) {
        const double sent = static_cast<double>(*highestCounter - *lastHighest_);
        const double arrived = static_cast<double>(acceptedCount - lastAccepted_);
        // Counter up 100, accepted up 90: loss 0.1. Clamped because late datagrams can make
        // arrivals exceed the counter's rise.
        loss = std::clamp(1.0 - arrived / sent, 0.0, 1.0);
    }
    lastHighest_ = highestCounter;
    lastAccepted_ = acceptedCount;
    return loss;
}

}  // namespace ostrel
