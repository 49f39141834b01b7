#pragma once

// The microphone device's loop-back: frames written to its output stream are kept
// by sample time and read back, unconsumed, by every reader of its input stream.

#include "TessaryMicrophone/DeviceClock.hpp"
#include "TessaryMicrophone/UnfairLock.hpp"

#include <cstdint>
#include <optional>

namespace tessary_microphone {

// The frame of sample time s lies at index s modulo the ring, two floats a frame.
extern float gStore[kRingFrames * kChannelsPerFrame];
// Guards gStore and gWrittenEnd; taken by the IO threads only briefly.
extern UnfairLock gStoreLock;
// One past the last frame written.
extern std::int64_t gWrittenEnd;

namespace LoopbackRing {

// Zeroes the ring and moves the written end back to sample time 0.
void empty();

// Stores `frameCount` frames of `frames` at sample time `sampleTime`. Counts of 0
// or over the ring write nothing.
void writeMix(std::int64_t sampleTime, std::uint32_t frameCount, const void* frames);

// Fills `frames` with what was written for the sample times it covers, silence
// where nothing is kept. The whole buffer is silenced first, whatever the count.
void readInput(std::int64_t sampleTime, std::uint32_t frameCount, void* frames);

// The audio server's sample time as a whole frame, truncated toward zero; empty
// when it is not a number or too far out to do arithmetic on.
std::optional<std::int64_t> wholeSampleTime(double sampleTime);

} // namespace LoopbackRing

} // namespace tessary_microphone
