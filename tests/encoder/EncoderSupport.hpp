#pragma once

// Shared pieces of the encoder tests: a collector of encoder outputs, NAL
// unit walking and Annex B writing.

#include "Vorlane/Screen/HEVCEncoder.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

namespace encoder_test {

struct Output {
    vorlane::HEVCEncoder::Frame frame;
    bool isKeyframe = false;
    std::uint64_t captureTimeNanos = 0;
};

// Collects what onEncoded hands over, from the encoder's thread.
class Collector {
public:
    vorlane::HEVCEncoder::OnEncoded callback();
    // Waits (bounded) until `count` outputs have come; false on time-out.
    bool waitFor(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(30));
    std::vector<Output> outputs() const;
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Output> outputs_;
};

// The NAL units of length-prefixed picture data, or nothing when the lengths
// do not add up to the data exactly.
std::optional<std::vector<ostrel::Bytes>> splitLengthPrefixed(const ostrel::Bytes& data);

// HEVC NAL unit type of a unit without start code.
int nalType(const ostrel::Bytes& unit);

// Appends the frames to an Annex B stream: a start code before each
// parameter set and each NAL unit.
void appendAnnexB(ostrel::Bytes& stream, const vorlane::HEVCEncoder::Frame& frame);

// A folder of its own under the temporary folder, removed with the object.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace encoder_test
