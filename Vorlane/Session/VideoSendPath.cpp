#include "Vorlane/Session/VideoSendPath.hpp"

#include "Ostrel/Media/EncodedFrame.hpp"
#include "Ostrel/Media/Fragmenter.hpp"
#include "Ostrel/Wire/Envelope.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vorlane {

void FrameStore::keep(std::uint32_t frameID, Packets datagrams) {
    // A wrapped ID that is still kept is replaced, not listed twice.
    if (frames_.count(frameID) != 0) order_.erase(std::find(order_.begin(), order_.end(), frameID));
    frames_[frameID] = std::move(datagrams);
    order_.push_back(frameID);
    while (order_.size() > capacity) {
        frames_.erase(order_.front());
        order_.pop_front();
    }
}

FrameStore::Taken FrameStore::take(std::uint32_t frameID, const std::vector<std::uint16_t>& indices) const {
    const auto found = frames_.find(frameID);
    if (found == frames_.end()) return {};
    Taken taken{found->second, {}};
    const auto& datagrams = *taken.frame;
    if (indices.empty()) {
        taken.datagrams.assign(datagrams.begin(), datagrams.end());
        return taken;
    }
    for (const std::uint16_t index : indices) {
        if (index < datagrams.size()) taken.datagrams.push_back(datagrams[index]);
    }
    return taken;
}

struct VideoSendPath::Private {};

std::shared_ptr<VideoSendPath> VideoSendPath::make(std::shared_ptr<SendState> state, std::shared_ptr<platform::Executor> pacer,
                                                   const platform::Clock& clock, std::shared_ptr<CurrentEncoder> encoder,
                                                   Options options) {
    return std::make_shared<VideoSendPath>(Private{}, std::move(state), std::move(pacer), clock, std::move(encoder), std::move(options));
}

VideoSendPath::VideoSendPath(const Private&, std::shared_ptr<SendState> state, std::shared_ptr<platform::Executor> pacer,
                             const platform::Clock& clock, std::shared_ptr<CurrentEncoder> encoder, Options options)
    : state_(std::move(state)), pacer_(std::move(pacer)), clock_(clock), encoder_(std::move(encoder)), options_(std::move(options)) {}


std::uint64_t VideoSendPath::wallNanos() const { return static_cast<std::uint64_t>(std::llround(clock_.wallNow() * 1e9)); }

void VideoSendPath::offerAsync(std::shared_ptr<const platform::PixelBuffer> picture, platform::MediaTime time,
                               std::uint64_t captureNanos) {
    std::weak_ptr<VideoSendPath> weak = weak_from_this();
    pacer_->post([weak, picture = std::move(picture), time, captureNanos]() mutable {
        if (auto self = weak.lock()) self->offer(std::move(picture), time, captureNanos);
    });
}

void VideoSendPath::setPictureEdit(PictureEdit edit) {
    std::weak_ptr<VideoSendPath> weak = weak_from_this();
    pacer_->post([weak, edit = std::move(edit)]() mutable {
        if (auto self = weak.lock()) self->pictureEdit_ = std::move(edit);
    });
}

void VideoSendPath::setExpectedSize(int width, int height, bool clearPictures) {
    TESSARY_EXPECT_ON(*pacer_);
    expectedSize_ = std::pair{width, height};
    if (clearPictures) {
        waitingFrame_.reset();
        latestFrame_.reset();
    }
}

void VideoSendPath::offer(std::shared_ptr<const platform::PixelBuffer> picture, platform::MediaTime time,
                          std::uint64_t captureNanos) {
    TESSARY_EXPECT_ON(*pacer_);
    if (!picture) return;
    const double now = clock_.uptimeNow();
    // A picture from before a size change.
    if (expectedSize_ && (picture->width() != expectedSize_->first || picture->height() != expectedSize_->second)) return;
    // The capture hands each picture over whole and never writes to it again,
    // so the edit may work on it in place.
    if (pictureEdit_) pictureEdit_(const_cast<platform::PixelBuffer&>(*picture));
    latestFrame_ = Picture{picture, time, 0, now};

    Picture offered{std::move(picture), time, captureNanos, now};
    // The budget is asked whether a picture waits or not: one that waits for
    // a full encoder is no reason to hold the next back "to keep the rate".
    const auto gate = state_->frameGate(now, true);
    if (gate.blocked) return;
    double delay = -1;
    if (!gate.allowed) {
        std::lock_guard guard(videoLock_);
        ++counters_.framesHeld;
        delay = gate.delay;
    }
    if (delay < 0) {
        // The newest picture goes in; an older one still waiting is not sent.
        if (encodeNow(offered)) {
            waitingFrame_.reset();
            return;
        }
        // The encoder is full: the picture waits instead of being lost, so the
        // last one before a still screen still goes out.
        delay = minDrainDelay;
    }
    waitingFrame_ = std::move(offered);
    if (!drainScheduled_) {
        drainScheduled_ = true;
        scheduleDrain(delay);
    }
}

bool VideoSendPath::encodeNow(const Picture& picture) {
    const auto encoder = encoder_->get();
    if (!encoder) return true;  // no encoder between two shapes: dropped
    if (encoder->framesInFlight() >= encoderDepth) return false;
    encoder->encode(picture.buffer, picture.time, picture.captureNanos);
    return true;
}

void VideoSendPath::scheduleDrain(double delay) {
    delay = std::clamp(delay, minDrainDelay, maxDrainDelay);
    std::weak_ptr<VideoSendPath> weak = weak_from_this();
    pacer_->postAfter(delay, [weak] {
        if (auto self = weak.lock()) self->drain();
    });
}

void VideoSendPath::drain() {
    TESSARY_EXPECT_ON(*pacer_);
    if (!waitingFrame_) {
        drainScheduled_ = false;
        return;
    }
    const double now = clock_.uptimeNow();
    const auto gate = state_->frameGate(now, true);
    if (gate.blocked) {
        waitingFrame_.reset();
        drainScheduled_ = false;
        return;
    }
    if (gate.allowed) {
        if (!encodeNow(*waitingFrame_)) {
            scheduleDrain(minDrainDelay);
            return;
        }
        waitingFrame_.reset();
        drainScheduled_ = false;
        return;
    }
    scheduleDrain(gate.delay);
}

void VideoSendPath::sendFrame(const HEVCEncoder::Frame& frame, bool isKeyframe, std::uint64_t captureTimeNanos) {
    const ostrel::EncodedFrame encoded{frame.parameterSets, frame.nalData};
    const auto bytes = encoded.serialize();
    FrameStore::Packets datagrams;
    std::int64_t sum = 0;
    {
        std::lock_guard guard(videoLock_);
        const std::uint32_t id = nextFrameID_++;
        if (bytes) {
            auto packets = ostrel::Fragmenter::datagrams(id, isKeyframe, captureTimeNanos, *bytes);
            if (!packets.empty()) datagrams = std::make_shared<const ostrel::Fragmenter::Packets>(std::move(packets));
        }
        if (datagrams) {
            ++counters_.framesSent;
            const std::uint64_t now = wallNanos();
            if (captureTimeNanos < now) counters_.sendDelayNanos += now - captureTimeNanos;
            if (isKeyframe) ++counters_.keyframesSent;
            sum = static_cast<std::int64_t>(datagrams->byteCount());
            recent_.keep(id, datagrams);
            counters_.bytesSent += sum;
        }
    }
    if (!datagrams) {
        // A frame that cannot be carried whole is not sent; the client would
        // wait on it, so the next picture becomes a keyframe instead.
        if (const auto encoder = encoder_->get()) encoder->setKeyframeWanted();
    } else {
        const std::vector<ostrel::ByteView> views(datagrams->begin(), datagrams->end());
        transmit(views, state_->spent(sum, clock_.uptimeNow(), clock_.wallNow(), true), true);
    }
    // A picture held while the encoder was full can go in now.
    std::weak_ptr<VideoSendPath> weak = weak_from_this();
    pacer_->post([weak] {
        auto self = weak.lock();
        if (!self || !self->waitingFrame_) return;
        const auto gate = self->state_->frameGate(self->clock_.uptimeNow(), true);
        // The scheduled drain stays pending and finds nothing left to do.
        if (!gate.blocked && gate.allowed && self->encodeNow(*self->waitingFrame_)) self->waitingFrame_.reset();
    });
}

void VideoSendPath::transmit(const std::vector<ostrel::ByteView>& datagrams, const SendState::Route& route,
                             bool throughLimiter) const {
    if (!route.connection || !route.sender || datagrams.empty()) return;
    // One buffer for the whole frame: each datagram is the transport tag and
    // the packet sealed behind it, written over the previous one.
    std::size_t largest = 0;
    for (const auto datagram : datagrams) largest = std::max(largest, datagram.size());
    ostrel::Bytes out(1 + largest + ostrel::SecureSender::overhead);
    out[0] = static_cast<std::uint8_t>(ostrel::Envelope::Kind::transport);
    const std::span<std::uint8_t> body = std::span(out).subspan(1);
    for (const auto datagram : datagrams) {
        const auto sealed = route.sender->sealInto(datagram, body);
        if (!sealed) continue;
        if (throughLimiter && options_.limiterAllows && !options_.limiterAllows(*sealed)) continue;
        route.connection->send(ostrel::ByteView(out).first(1 + *sealed));
    }
}

void VideoSendPath::resend(std::uint32_t frameID, const std::vector<std::uint16_t>& indices) {
    FrameStore::Taken taken;
    std::int64_t sum = 0;
    {
        std::lock_guard guard(videoLock_);
        if (!recent_.holds(frameID)) return;
        taken = recent_.take(frameID, indices);
        for (const auto datagram : taken.datagrams) sum += static_cast<std::int64_t>(datagram.size());
        counters_.resentFragments += static_cast<std::int64_t>(taken.datagrams.size());
    }
    // Resends are what the limiter's losses ask for; they do not pass it again.
    transmit(taken.datagrams, state_->spent(sum, clock_.uptimeNow(), clock_.wallNow(), false), false);
}

void VideoSendPath::requestKeyframe() {
    const double now = clock_.wallNow();
    {
        std::lock_guard guard(videoLock_);
        if (lastForcedKeyframe_ && now - *lastForcedKeyframe_ <= keyframeRequestHold) return;
        lastForcedKeyframe_ = now;
    }
    if (const auto encoder = encoder_->get()) encoder->setKeyframeWanted();
    refreshIfStill();
}

void VideoSendPath::forceKeyframe() {
    {
        std::lock_guard guard(videoLock_);
        lastForcedKeyframe_ = clock_.wallNow();
    }
    if (const auto encoder = encoder_->get()) encoder->setKeyframeWanted();
    refreshIfStill();
}

void VideoSendPath::refreshIfStill() {
    if (!options_.refreshesStillScreen) return;
    std::weak_ptr<VideoSendPath> weak = weak_from_this();
    pacer_->postAfter(stillRefreshDelay, [weak] {
        if (auto self = weak.lock()) self->refreshNow();
    });
}

void VideoSendPath::refreshNow() {
    TESSARY_EXPECT_ON(*pacer_);
    const auto encoder = encoder_->get();
    if (!encoder || !encoder->keyframeWanted()) return;  // a new picture carried it meanwhile
    if (!latestFrame_) return;
    if (!state_->isOpen() || state_->isParked()) return;
    const double now = clock_.uptimeNow();
    const double elapsed = std::max(now - latestFrame_->offeredAt, 0.001);
    const auto& stored = latestFrame_->time;
    const double storedSeconds = stored.isValid() ? static_cast<double>(stored.value) / stored.timescale : 0.0;
    const platform::MediaTime time{static_cast<std::int64_t>(std::llround((storedSeconds + elapsed) * 1'000'000.0)), 1'000'000};
    latestFrame_->time = time;
    latestFrame_->offeredAt = now;
    // Bypasses the budget: the client is waiting on this keyframe.
    encoder->encode(latestFrame_->buffer, time, wallNanos());
}

SendCounters VideoSendPath::takeCounters() {
    std::lock_guard guard(videoLock_);
    return std::exchange(counters_, SendCounters{});
}

std::uint32_t VideoSendPath::nextFrameID() const {
    std::lock_guard guard(videoLock_);
    return nextFrameID_;
}

void VideoSendPath::setNextFrameID(std::uint32_t id) {
    std::lock_guard guard(videoLock_);
    nextFrameID_ = id;
}

}  // namespace vorlane
