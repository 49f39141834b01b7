#pragma once

// A session's pictures on their way to the client: offered pictures are paced
// by the session's send budget (at most one waits), encoded, cut into
// datagrams, sealed and sent; the last 90 frames stay for resends; keyframes
// are forced on request, and a still screen is encoded again so that a wanted
// keyframe goes out even when nothing moves.

#include "Ostrel/Media/BitrateController.hpp"
#include "Ostrel/Media/ClientReport.hpp"
#include "Ostrel/Media/Fragmenter.hpp"
#include "Ostrel/Media/SendBudget.hpp"
#include "Ostrel/Security/SecureSender.hpp"
#include "Ostrel/Wire/Bytes.hpp"
#include "Platform/Dispatch/Dispatch.hpp"
#include "Platform/Network/Network.hpp"
#include "Platform/Display/Capture.hpp"
#include "Platform/Display/Video.hpp"
#include "Vorlane/Screen/HEVCEncoder.hpp"
#include "Vorlane/Session/CurrentEncoder.hpp"
#include "Vorlane/Session/SendState.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace vorlane {

// What the statistics line reports; taken and reset every period.
struct SendCounters {
    std::int64_t framesSent = 0;
    std::int64_t bytesSent = 0;
    std::int64_t keyframesSent = 0;
    std::uint64_t sendDelayNanos = 0;
    std::int64_t framesHeld = 0;
    std::int64_t resentFragments = 0;

    bool operator==(const SendCounters&) const = default;
};

// The datagrams (unsealed video packets) of the most recent frames, oldest
// first out. Not locked: its owner holds its lock.
class FrameStore {
public:
    static constexpr std::size_t capacity = 90;
    // Shared with a send or resend under way, so that neither copies a frame.
    using Packets = std::shared_ptr<const ostrel::Fragmenter::Packets>;

    // Datagrams taken for a resend; the views stay valid while `frame` is held.
    struct Taken {
        Packets frame;
        std::vector<ostrel::ByteView> datagrams;
    };

    void keep(std::uint32_t frameID, Packets datagrams);
    // The datagrams at the given indices in that order (repeats taken again,
    // indices past the end ignored), all of them for an empty list; nothing for
    // a frame no longer kept.
    Taken take(std::uint32_t frameID, const std::vector<std::uint16_t>& indices) const;
    bool holds(std::uint32_t frameID) const { return frames_.count(frameID) != 0; }
    std::size_t size() const { return order_.size(); }

private:
    std::unordered_map<std::uint32_t, Packets> frames_;
    std::deque<std::uint32_t> order_;
};

class VideoSendPath : public std::enable_shared_from_this<VideoSendPath> {
public:
    using LimiterCheck = std::function<bool(std::size_t sealedBytes)>;    // the link limiter; empty: none

    struct Options {
        // The still-screen refresh; off with the test pattern, which keeps moving.
        bool refreshesStillScreen = true;
        LimiterCheck limiterAllows;
    };

    static constexpr double minDrainDelay = 0.004;
    static constexpr double maxDrainDelay = 0.25;
    static constexpr double keyframeRequestHold = 0.6;
    static constexpr double stillRefreshDelay = 0.15;
    // The encoder is given one picture at a time and the next waits here, so
    // that the newest picture goes in once it is free: a second picture
    // queued inside the encoder would wait a whole encode there (2732x2048:
    // capture to network p50 61-64 ms with two, 32-35 ms with one, the same
    // frame rate).
    static constexpr int encoderDepth = 1;

    // When a keyframe was last forced or granted (wall seconds), if ever.
    std::optional<double> lastKeyframeAsked() const {
        std::lock_guard guard(videoLock_);
        return lastForcedKeyframe_;
    }

    // `pacer` is the session's own "vantel.pacer" queue; `clock` gives uptime for
    // pacing and wall time for dates and capture times. The path holds what it
    // sends with and what it encodes with, so work still pending on its queues
    // never outlives them.
    static std::shared_ptr<VideoSendPath> make(std::shared_ptr<SendState> state, std::shared_ptr<platform::Executor> pacer,
                                               const platform::Clock& clock, std::shared_ptr<CurrentEncoder> encoder,
                                               Options options);

    VideoSendPath(const VideoSendPath&) = delete;
    VideoSendPath& operator=(const VideoSendPath&) = delete;

    // On the pacer queue: one captured or generated picture.
    void offer(std::shared_ptr<const platform::PixelBuffer> picture, platform::MediaTime time, std::uint64_t captureNanos);
    // From any thread: hops onto the pacer queue and offers there.
    void offerAsync(std::shared_ptr<const platform::PixelBuffer> picture, platform::MediaTime time, std::uint64_t captureNanos);

    // On the pacer queue: the size the current encoder was made for; pictures
    // of another size are dropped. Also clears the waiting and latest picture
    // when `clearPictures` (a shape change).
    void setExpectedSize(int width, int height, bool clearPictures);

    // From any thread: an edit each captured picture gets in place on the
    // pacer queue before it is encoded (the menu-bar band); empty for none.
    using PictureEdit = std::function<void(platform::PixelBuffer& picture)>;
    void setPictureEdit(PictureEdit edit);

    // The encoder's onEncoded: numbers, fragments, stores and sends one frame.
    void sendFrame(const HEVCEncoder::Frame& frame, bool isKeyframe, std::uint64_t captureTimeNanos);
    // The client's lost-piece request.
    void resend(std::uint32_t frameID, const std::vector<std::uint16_t>& indices);
    // The client's keyframe request: honoured when the last forced keyframe is
    // more than 0.6 s old.
    void requestKeyframe();
    // The host's own reasons (new keys, heard again after silence): always.
    void forceKeyframe();

    // Copies and resets the period's counters.
    SendCounters takeCounters();
    // For tests and the session's resume handling.
    std::uint32_t nextFrameID() const;
    void setNextFrameID(std::uint32_t id);

    struct Private;
    VideoSendPath(const Private&, std::shared_ptr<SendState> state, std::shared_ptr<platform::Executor> pacer,
                  const platform::Clock& clock, std::shared_ptr<CurrentEncoder> encoder, Options options);

    // The queue pictures are paced, encoded and sent on; it lasts as long as
    // the path.
    platform::Executor& pacer() const { return *pacer_; }

private:
    struct Picture {
        std::shared_ptr<const platform::PixelBuffer> buffer;
        platform::MediaTime time;
        std::uint64_t captureNanos = 0;  // waiting picture
        double offeredAt = 0;            // latest picture: uptime at the offer
    };

    void scheduleDrain(double delay);
    void drain();
    // Encodes now when the encoder has room; false when it is full.
    bool encodeNow(const Picture& picture);
    void refreshIfStill();
    void refreshNow();
    void transmit(const std::vector<ostrel::ByteView>& datagrams, const SendState::Route& route, bool throughLimiter) const;
    std::uint64_t wallNanos() const;

    const std::shared_ptr<SendState> state_;
    const std::shared_ptr<platform::Executor> pacer_;
    const platform::Clock& clock_;
    const std::shared_ptr<CurrentEncoder> encoder_;
    Options options_;

    // Guards the four fields below; a leaf lock, never held while taking the
    // send state's.
    mutable std::mutex videoLock_;
    std::uint32_t nextFrameID_ = 1;
    SendCounters counters_;
    std::optional<double> lastForcedKeyframe_;  // wall seconds; none: the distant past
    FrameStore recent_;

    // Pacer queue only.
    std::optional<Picture> waitingFrame_;
    bool drainScheduled_ = false;
    std::optional<Picture> latestFrame_;
    std::optional<std::pair<int, int>> expectedSize_;
    PictureEdit pictureEdit_;
};

}  // namespace vorlane
