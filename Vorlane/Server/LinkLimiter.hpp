#pragma once

// Pretends the link to the client is slower than it is: sealed datagrams
// beyond a set rate are refused, with a short queue's worth of slack, so that
// pacing and recovery can be tried on a fast network.

#include "Platform/Dispatch/Clock.hpp"

#include <cstdint>
#include <mutex>

namespace vorlane {

class LinkLimiter {
public:
    // Time is read from the clock's uptime, so a step of the wall clock can
    // neither starve nor flood the limiter.
    LinkLimiter(std::int64_t kbps, std::int64_t queueMilliseconds, const platform::Clock& clock);

    // True when a sealed datagram of `bytes` may be sent now; a refusal uses
    // up no tokens.
    bool allows(std::size_t bytes);

    std::int64_t dropped() const;
    double bytesPerSecond() const { return bytesPerSecond_; }
    double capacity() const { return capacity_; }

private:
    const platform::Clock& clock_;
    const double bytesPerSecond_;
    const double capacity_;
    mutable std::mutex lock_;
    double tokens_;
    double last_;
    std::int64_t dropped_ = 0;
};

}  // namespace vorlane
