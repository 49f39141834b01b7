#pragma once

#include <cstdint>

namespace tessary_microphone {

// Length of one host clock tick: numerator / denominator nanoseconds.
struct Timebase {
    std::uint32_t numerator;
    std::uint32_t denominator;
};

// The monotonic clock the devices are timed from. The driver reads it only
// through `hostClock()`, so tests can put a clock of their own in its place.
struct HostClock {
    std::uint64_t (*now)();
    Timebase (*timebase)();
};

// The system's monotonic clock in nanoseconds.
HostClock systemHostClock();

// The clock in use; the system clock unless replaced. Replace it only while no
// IO runs.
HostClock& hostClock();

// Host ticks an audio frame at 48 kHz for a timebase.
double hostTicksPerFrame(Timebase timebase);

} // namespace tessary_microphone
