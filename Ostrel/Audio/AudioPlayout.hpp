#pragma once

#include "Ostrel/Wire/Bytes.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace ostrel {

// The control part of a jitter buffer: for each received audio packet it says
// which payloads to decode and schedule now. It collects up to a target before
// playing, raises the target when playing ran dry and lowers it after a long calm
// stretch, and drops packets when too much sound is queued. No thread or lock; the
// player serialises the calls.
class AudioPlayout {
public:
    // Tuning, in milliseconds unless said otherwise.
    int targetMilliseconds = 40;
    int lowestTargetMilliseconds = 40;
    int highestTargetMilliseconds = 120;
    bool adapts = true;
    int calmPacketsToLower = 1500;
    int maxMilliseconds = 200;
    int trimMarginMilliseconds = 20;
    int trimWindowPackets = 50;

    // One packet with the sound still queued for playing; the payloads to play
    // now, in order. Payloads dropped by this call stand in leftOut().
    std::vector<Bytes> received(std::uint32_t sequence, Bytes payload, int queuedMilliseconds);

    const std::vector<Bytes>& leftOut() const { return leftOut_; }
    bool isFilling() const { return isFilling_; }
    std::uint64_t lost() const { return lost_; }
    std::uint64_t late() const { return late_; }
    std::uint64_t skipped() const { return skipped_; }
    std::uint64_t ranOut() const { return ranOut_; }

private:
    void resetWindow();
    std::vector<Bytes> leaveOut(Bytes payload);

    int packetsSinceRanOut_ = 0;
    std::vector<Bytes> leftOut_;
    std::vector<Bytes> held_;
    std::optional<std::uint32_t> lastSequence_;
    bool isFilling_ = true;
    bool hasPlayed_ = false;
    int windowPackets_ = 0;
    int windowShortest_ = std::numeric_limits<int>::max();
    std::uint64_t lost_ = 0;
    std::uint64_t late_ = 0;
    std::uint64_t skipped_ = 0;
    std::uint64_t ranOut_ = 0;
};

}  // namespace ostrel
