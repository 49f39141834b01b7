/*
 * Supplies the time source behind the device clocks, handed out by reference so that it can be
 * replaced, and converts its ticks to audio frames.
 */
#include "TessaryMicrophone/HostClock.hpp"

#include "TessaryMicrophone/DeviceClock.hpp"

#include <time.h>

namespace tessary_microphone {

namespace {

std::uint64_t monotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::uint64_t(now.tv_sec) * 1'000'000'000u + std::uint64_t(now.tv_nsec);
}

// One tick is one nanosecond because monotonicNanoseconds() counts in them; change both together.
Timebase nanosecondTimebase() { return Timebase{1, 1}; }

HostClock gHostClock{monotonicNanoseconds, nanosecondTimebase};

} // namespace

HostClock systemHostClock() { return HostClock{monotonicNanoseconds, nanosecondTimebase}; }

HostClock& hostClock() { return gHostClock; }

double hostTicksPerFrame(Timebase timebase) {
    // Ticks per second over frames per second: a timebase of 125/3 gives 24000000 / 48000 = 500.
    // The numerator must not be 0.
    return double(timebase.denominator) / double(timebase.numerator) * 1e9 / kFramesPerSecond;
}

} // namespace tessary_microphone
