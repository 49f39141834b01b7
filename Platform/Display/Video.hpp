#pragma once

// The HEVC compression session: pictures in, compressed samples out, each
// through the handler given with its picture, on the session's own thread.
// The x265 backend encodes with no reordering and no lookahead (one output
// per input), makes a keyframe (IDR) only when one is forced or the keyframe
// interval runs out, and writes picture data as NAL units each behind a
// 4-byte big-endian length; a keyframe's sample carries the VPS, SPS and PPS.

#include "Platform/Codec/Bytes.hpp"
#include "Platform/Display/Capture.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

// Largest side of a picture the session takes.
inline constexpr int maxPictureSide = 16384;
// Smallest side: one coding unit of the encoder's real-time settings.
inline constexpr int minPictureSide = 32;

// Statuses of the session's calls; 0 is success.
namespace videoStatus {
inline constexpr std::int32_t ok = 0;
inline constexpr std::int32_t invalidArgument = -17100;       // size or value out of range
inline constexpr std::int32_t encoderUnavailable = -17101;    // the encoder refused the picture size
inline constexpr std::int32_t requirementsRefused = -17102;  // encoder requirements this backend cannot meet
inline constexpr std::int32_t propertyNotSupported = -17103;
inline constexpr std::int32_t invalidSession = -17104;        // used after invalidate()
inline constexpr std::int32_t frameFailed = -17105;           // the encoder failed on a picture
}  // namespace videoStatus

// A time on a media timeline: value / timescale seconds.
struct MediaTime {
    std::int64_t value = 0;
    std::int32_t timescale = 0;  // 0: invalid
    bool isValid() const { return timescale > 0; }
};

enum class CompressionProperty {
    realTime,
    allowFrameReordering,
    profileLevel,
    averageBitRate,        // bits per second
    dataRateLimits,        // DataRateLimit
    expectedFrameRate,     // frames per second
    maxKeyFrameInterval,   // frames
};

// The property's name as the log shows it.
std::string_view propertyName(CompressionProperty property);

enum class ProfileLevel { hevcMainAutoLevel };

// At most `bytes` in any `seconds` of output.
struct DataRateLimit {
    std::int64_t bytes = 0;
    double seconds = 1;
};

using PropertyValue = std::variant<bool, std::int64_t, DataRateLimit, ProfileLevel>;

// What an encoder may be asked for at creation.
struct EncoderRequirements {
    bool enableLowLatencyRateControl = false;
};

// One compressed picture.
struct CompressedSample {
    Bytes data;                       // NAL units, each behind a 4-byte big-endian length
    bool notSync = false;             // true: not a keyframe
    std::vector<Bytes> parameterSets; // keyframes: VPS, SPS, PPS, without start codes or lengths
};

class CompressionSession {
public:
    // Status 0 with a sample: encoded. Status 0 without one: dropped. Any other
    // status: failed. Runs on the session's thread.
    using OutputHandler = std::function<void(std::int32_t status, std::optional<CompressedSample> sample)>;

    struct Created {
        std::int32_t status = videoStatus::ok;
        std::unique_ptr<CompressionSession> session;  // null when status is not 0
    };

    // The x265 backend for pictures of this size.
    static Created create(std::int64_t width, std::int64_t height, const std::optional<EncoderRequirements>& requirements);

    virtual ~CompressionSession() = default;

    virtual std::int32_t set(CompressionProperty property, const PropertyValue& value) = 0;
    virtual std::int32_t prepareToEncodeFrames() = 0;
    // Queues a picture; the handler runs once for it unless the submission is
    // refused (non-zero result), in which case it never runs.
    virtual std::int32_t encodeFrame(std::shared_ptr<const PixelBuffer> picture, MediaTime presentationTime,
                                     bool forceKeyFrame, OutputHandler handler) = 0;
    // Returns once every queued picture's handler has run.
    virtual std::int32_t completeFrames() = 0;
    // Refuses further pictures; outputs still pending are dropped.
    virtual void invalidate() = 0;
};

}  // namespace platform
