#include "TessaryMicrophone/LoopbackRing.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace tessary_microphone {

float gStore[kRingFrames * kChannelsPerFrame];
UnfairLock gStoreLock;
std::int64_t gWrittenEnd = 0;

namespace {

constexpr std::int64_t kRing = kRingFrames;

std::uint32_t ringIndex(std::int64_t sampleTime) {
    return std::uint32_t(std::uint64_t(sampleTime) & (kRingFrames - 1));
}

float* frameAt(std::uint32_t index) { return gStore + std::size_t(index) * kChannelsPerFrame; }

// Zeroes `count` frames from `sampleTime` on, wrapping at the end of the ring.
void clearFrames(std::int64_t sampleTime, std::int64_t count) {
    const std::uint32_t index = ringIndex(sampleTime);
    const std::int64_t first = std::min<std::int64_t>(count, kRing - index);
    std::memset(frameAt(index), 0, std::size_t(first) * kBytesPerFrame);
    std::memset(frameAt(0), 0, std::size_t(count - first) * kBytesPerFrame);
}

void copyIn(std::int64_t sampleTime, std::int64_t count, const std::uint8_t* source) {
    const std::uint32_t index = ringIndex(sampleTime);
    const std::int64_t first = std::min<std::int64_t>(count, kRing - index);
    std::memcpy(frameAt(index), source, std::size_t(first) * kBytesPerFrame);
    std::memcpy(frameAt(0), source + first * kBytesPerFrame, std::size_t(count - first) * kBytesPerFrame);
}

void copyOut(std::int64_t sampleTime, std::int64_t count, std::uint8_t* target) {
    const std::uint32_t index = ringIndex(sampleTime);
    const std::int64_t first = std::min<std::int64_t>(count, kRing - index);
    std::memcpy(target, frameAt(index), std::size_t(first) * kBytesPerFrame);
    std::memcpy(target + first * kBytesPerFrame, frameAt(0), std::size_t(count - first) * kBytesPerFrame);
}

} // namespace

namespace LoopbackRing {

void empty() {
    std::lock_guard lock(gStoreLock);
    std::memset(gStore, 0, sizeof gStore);
    gWrittenEnd = 0;
}

void writeMix(std::int64_t sampleTime, std::uint32_t frameCount, const void* frames) {
    if (frameCount == 0 || frameCount > kRingFrames) return;
    const std::int64_t count = frameCount;
    std::lock_guard lock(gStoreLock);
    const std::int64_t gap = sampleTime - gWrittenEnd;
    if (gap >= kRing || gap < -kRing) {
        std::memset(gStore, 0, sizeof gStore);
    } else if (gap > 0) {
        clearFrames(gWrittenEnd, gap);
    }
    copyIn(sampleTime, count, static_cast<const std::uint8_t*>(frames));
    const std::int64_t newEnd = sampleTime + count;
    if (newEnd < gWrittenEnd) {
        // The writer went back in time: what lies past its new end was written
        // for a timeline that no longer holds, and would otherwise come back to
        // readers one ring earlier as old sound. The frames just written stay.
        clearFrames(newEnd, std::min(gWrittenEnd - newEnd, kRing - count));
    }
    gWrittenEnd = newEnd;
}

void readInput(std::int64_t sampleTime, std::uint32_t frameCount, void* frames) {
    auto* target = static_cast<std::uint8_t*>(frames);
    std::memset(target, 0, std::size_t(frameCount) * kBytesPerFrame);
    if (frameCount == 0 || frameCount > kRingFrames) return;
    std::lock_guard lock(gStoreLock);
    const std::int64_t lo = std::max(sampleTime, gWrittenEnd - kRing);
    const std::int64_t hi = std::min(sampleTime + std::int64_t(frameCount), gWrittenEnd);
    if (hi > lo) copyOut(lo, hi - lo, target + (lo - sampleTime) * kBytesPerFrame);
}

std::optional<std::int64_t> wholeSampleTime(double sampleTime) {
    // Far inside the 64-bit range, so sums and differences with the written end
    // cannot overflow.
    constexpr double limit = 4611686018427387904.0; // 2^62
    if (!(sampleTime > -limit && sampleTime < limit)) return std::nullopt;
    return std::int64_t(sampleTime);
}

} // namespace LoopbackRing

} // namespace tessary_microphone
