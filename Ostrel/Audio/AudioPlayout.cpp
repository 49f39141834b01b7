#include "Ostrel/Audio/AudioPlayout.hpp"

#include "Ostrel/Audio/AudioFormat.hpp"

#include <algorithm>
#include <utility>

namespace ostrel {

namespace {

// A jump this far back is a new start of the sender, not a late packet.
constexpr std::uint32_t newStartDistance = 1000;

}  // namespace

void AudioPlayout::resetWindow() {
    windowPackets_ = 0;
    windowShortest_ = std::numeric_limits<int>::max();
}

std::vector<Bytes> AudioPlayout::leaveOut(Bytes payload) {
    leftOut_.push_back(std::move(payload));
    return {};
}

std::vector<Bytes> AudioPlayout::received(std::uint32_t sequence, Bytes payload, int queuedMilliseconds) {
    leftOut_.clear();

    if (lastSequence_) {
        // Distances in 32-bit serial arithmetic, so the count wraps from
        // 0xFFFFFFFF to 0 like any other step.
        const std::uint32_t behind = *lastSequence_ - sequence;
        const std::uint32_t ahead = sequence - *lastSequence_;
        if (behind < newStartDistance) {
            late_ += 1;
            return {};
        }
        if (ahead > 1 && ahead < 0x80000000u) {
            lost_ += ahead - 1;
        }
    }
    lastSequence_ = sequence;

    if (!isFilling_ && queuedMilliseconds <= 0) {
        isFilling_ = true;
        if (hasPlayed_) {
            ranOut_ += 1;
            packetsSinceRanOut_ = 0;
            if (adapts) {
                targetMilliseconds = std::min(targetMilliseconds + 20, highestTargetMilliseconds);
            }
        }
    }

    packetsSinceRanOut_ += 1;
    if (adapts && packetsSinceRanOut_ >= calmPacketsToLower) {
        packetsSinceRanOut_ = 0;
        targetMilliseconds = std::max(targetMilliseconds - 20, lowestTargetMilliseconds);
    }

    if (isFilling_) {
        resetWindow();
        held_.push_back(std::move(payload));
        if (std::int64_t(held_.size()) * AudioFormat::packetMilliseconds < targetMilliseconds) {
            return {};
        }
        isFilling_ = false;
        hasPlayed_ = true;
        return std::exchange(held_, {});
    }

    if (queuedMilliseconds > maxMilliseconds) {
        skipped_ += 1;
        return leaveOut(std::move(payload));
    }

    windowShortest_ = std::min(windowShortest_, queuedMilliseconds);
    windowPackets_ += 1;
    if (windowPackets_ >= trimWindowPackets) {
        const int shortest = windowShortest_;
        resetWindow();
        // The whole window stayed above the target: one packet less brings the
        // queue back toward it.
        if (std::int64_t(targetMilliseconds) + trimMarginMilliseconds < shortest) {
            skipped_ += 1;
            return leaveOut(std::move(payload));
        }
    }

    std::vector<Bytes> play;
    play.push_back(std::move(payload));
    return play;
}

}  // namespace ostrel
