#pragma once

#include <cstdint>

namespace tessary_microphone {

constexpr double kFramesPerSecond = 48000.0;
constexpr std::uint32_t kPeriodFrames = 16384;
constexpr std::uint32_t kRingFrames = 65536;
constexpr std::uint32_t kBytesPerFrame = 8;
constexpr std::uint32_t kChannelsPerFrame = 2;

// One device's clock: sample time 0 lies at `anchor` host ticks, and
// `periodCount` periods have been told to the audio server since.
struct DeviceClock {
    std::uint64_t periodCount = 0;
    std::uint64_t anchor = 0;
};

struct ZeroTimeStamp {
    double sampleTime;
    std::uint64_t hostTime;
};

// Moves the clock to the latest period that has begun by `now` and answers its
// start. After a long gap (the Mac asleep) it lands on the current period in one
// call, so the audio server never works from a time stamp far in the past.
ZeroTimeStamp advanceClock(DeviceClock& clock, std::uint64_t now, double ticksPerFrame);

} // namespace tessary_microphone
