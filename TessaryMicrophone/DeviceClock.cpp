#include "TessaryMicrophone/DeviceClock.hpp"

namespace tessary_microphone {

namespace {

// Host time of the start of period n; the product is truncated before the
// anchor is added, so every caller agrees on the same tick.
std::uint64_t periodStart(const DeviceClock& clock, std::uint64_t n, double ticksPerPeriod) {
    return clock.anchor + std::uint64_t(ticksPerPeriod * double(n));
}

} // namespace

ZeroTimeStamp advanceClock(DeviceClock& clock, std::uint64_t now, double ticksPerFrame) {
    const double ticksPerPeriod = ticksPerFrame * double(kPeriodFrames);
    if (ticksPerPeriod > 0 && now >= periodStart(clock, clock.periodCount + 1, ticksPerPeriod)) {
        // The division may land one period off through rounding; the loops
        // settle it on the period whose start is the last one at or before now.
        std::uint64_t n = std::uint64_t(double(now - clock.anchor) / ticksPerPeriod);
        if (n <= clock.periodCount) n = clock.periodCount + 1;
        while (n > clock.periodCount + 1 && periodStart(clock, n, ticksPerPeriod) > now) --n;
        while (periodStart(clock, n + 1, ticksPerPeriod) <= now) ++n;
        clock.periodCount = n;
    }
    return ZeroTimeStamp{double(clock.periodCount) * double(kPeriodFrames),
                         periodStart(clock, clock.periodCount, ticksPerPeriod)};
}

} // namespace tessary_microphone
