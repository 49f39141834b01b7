#pragma once

#include <cstdint>
#include <optional>

namespace ostrel {

// Turns the sealed transport's counters into a loss fraction per interval.
class LossMeter {
public:
    // The highest counter seen and the count of datagrams accepted so far: the
    // loss since the previous call, or nothing when there is no earlier interval
    // or the counters went backwards (the interval then starts again from here).
    std::optional<double> take(std::optional<std::uint64_t> highestCounter, std::uint64_t acceptedCount);

private:
    std::optional<std::uint64_t> lastHighest_;
    std::uint64_t lastAccepted_ = 0;
};

}  // namespace ostrel
