#pragma once

// One HEVC compression session for real-time streaming: no reordering, an
// average rate with a one-second ceiling of one and a half times it, a
// keyframe only when one is wanted, and at most two pictures inside the
// encoder at a time (a third is dropped at once instead of queuing).

#include "Ostrel/Wire/Bytes.hpp"
#include "Platform/Dispatch/Dispatch.hpp"
#include "Platform/Display/Capture.hpp"
#include "Platform/Display/Video.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vorlane {

class HEVCEncoder {
public:
    // What one encoded picture carries: the parameter sets (VPS, SPS, PPS on
    // a keyframe, none otherwise), each without start code or length, and the
    // picture data as NAL units each behind a 4-byte big-endian length.
    struct Frame {
        std::vector<ostrel::Bytes> parameterSets;
        ostrel::Bytes nalData;
        bool operator==(const Frame&) const = default;
    };
    // Runs on the encoder's thread with the frame, the keyframe flag and the
    // capture time that came with the picture.
    using OnEncoded = std::function<void(const Frame& frame, bool isKeyframe, std::uint64_t captureTimeNanos)>;

    using SessionMaker = std::function<platform::CompressionSession::Created(
        std::int64_t width, std::int64_t height, const std::optional<platform::EncoderRequirements>& requirements)>;

    // Throws HostError::encoder(status) when no compression session can be
    // made. `dispatcher` must outlive the encoder: finished sessions are let
    // go on its "vantel.encoder.retired" queue.
    static std::shared_ptr<HEVCEncoder> make(platform::Dispatcher& dispatcher, int width, int height, int fps, int bitrateKbps,
                                             bool preferLowLatencyRateControl);
    // The same on compression sessions from `maker`.
    static std::shared_ptr<HEVCEncoder> make(platform::Dispatcher& dispatcher, const SessionMaker& maker, int width, int height,
                                             int fps, int bitrateKbps, bool preferLowLatencyRateControl);

    // Hands the session to the retired queue, which completes the pictures in
    // flight without delivering them and lets it go 2 s later.
    ~HEVCEncoder();
    HEVCEncoder(const HEVCEncoder&) = delete;
    HEVCEncoder& operator=(const HEVCEncoder&) = delete;

    // Set by the owner after making the encoder.
    void setOnEncoded(OnEncoded onEncoded);

    // Changes the target rate of the running session, without a keyframe.
    void setBitrate(int kbps);

    // Submits one picture; dropped when two are in flight. The capture time
    // travels with it to onEncoded.
    void encode(std::shared_ptr<const platform::PixelBuffer> picture, platform::MediaTime presentationTime,
                std::uint64_t captureTimeNanos);

    // Under the encoder's lock: the next submitted picture becomes a keyframe.
    void setKeyframeWanted();
    bool keyframeWanted() const;
    int framesInFlight() const;
    int skippedFrames() const;
    bool lowLatencyRateControl() const { return lowLatencyRateControl_; }

    struct Private;
    HEVCEncoder(const Private&, platform::Dispatcher& dispatcher, std::unique_ptr<platform::CompressionSession> session,
                bool lowLatencyRateControl);

private:
    // What outputs reach on the encoder's thread; held by them weakly, so the
    // encoder itself is always let go on its owner's thread.
    struct State;

    void set(platform::CompressionProperty property, const platform::PropertyValue& value);

    std::unique_ptr<platform::CompressionSession> session_;
    std::shared_ptr<State> state_;
    const bool lowLatencyRateControl_;
    platform::Dispatcher& dispatcher_;
};

}  // namespace vorlane
