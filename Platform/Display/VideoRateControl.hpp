#pragma once

// Per-picture quantiser choice that holds an average rate and a ceiling over
// a sliding window. x265 takes a new rate at run time only in name, so the
// backend runs its own control and forces each picture's quantiser.

#include "Platform/Display/Video.hpp"

#include <cstdint>
#include <deque>
#include <optional>

namespace platform {

class VideoRateControl {
public:
    static constexpr int minQuantiser = 18;
    static constexpr int maxQuantiser = 51;

    VideoRateControl(int width, int height);

    void setAverageBitRate(std::int64_t bitsPerSecond);
    void setDataRateLimit(DataRateLimit limit);
    void setFrameRate(double framesPerSecond);

    // The quantiser for the picture at `seconds` on the media timeline.
    int quantiserFor(bool keyframe, double seconds);
    // What that picture came to.
    void record(bool keyframe, int quantiser, std::int64_t bytes, double seconds);

private:
    double bytesPerFrame() const;
    double bytesInWindow(double seconds) const;
    static double modelBytes(double complexity, int quantiser);
    static int quantiserForBytes(double complexity, double bytes);

    double averageBytesPerSecond_;
    std::optional<DataRateLimit> limit_;
    double framesPerSecond_ = 60;
    double debt_ = 0;  // bytes sent above the average's share, paid back over a second
    // Bytes of a picture at quantiser 0 in the model bytes = c * 2^(-q/6).
    double predicted_;
    double predictedKey_;
    double peak_;  // a slowly falling high-water mark of `predicted_`, so a still screen does not lower the guard
    std::optional<int> lastQuantiser_;
    struct Sent {
        double seconds;
        std::int64_t bytes;
    };
    std::deque<Sent> window_;
};

}  // namespace platform
