#pragma once

#include "Ostrel/Wire/Pong.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace ostrel {

// The client's round-trip and clock-offset samples from answered pings. The
// offset is the host's clock minus the client's.
class ClockSync {
public:
    struct Sample {
        std::int64_t roundTripNanos = 0;
        std::int64_t offsetNanos = 0;
        friend bool operator==(const Sample&, const Sample&) = default;
    };

    static constexpr std::int64_t maxRoundTripNanos = 9'999'999'999;

    explicit ClockSync(std::size_t capacity);

    // A pong and the client's receive time: the new sample, or nothing for
    // times that cannot be right (out of order, or a round trip of 10 s or more).
    std::optional<Sample> add(const Pong& pong, std::uint64_t receivedNanos);

    // The sample with the smallest round trip (the oldest of equal ones).
    std::optional<Sample> best() const;
    std::optional<Sample> latest() const;

    // How long ago a host time was, on the host's clock, seen from a local time.
    std::optional<std::uint64_t> age(std::uint64_t hostNanos, std::uint64_t localNanos) const;

    const std::deque<Sample>& samples() const { return samples_; }
    std::size_t capacity() const { return capacity_; }

    friend bool operator==(const ClockSync&, const ClockSync&) = default;

private:
    std::deque<Sample> samples_;
    std::size_t capacity_;
};

}  // namespace ostrel
