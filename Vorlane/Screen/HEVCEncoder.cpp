/*
 * Feeds pictures to one compression session and passes each finished frame to a callback. make()
 * obtains and configures the session, encode() counts a picture in and hands it over, and
 * State::output counts it out again and sends good samples on to deliver(), which builds the
 * Frame. The counters, the keyframe wish and the callback sit in State under its mutex, which
 * outputs reach through weak pointers. That mutex is not recursive, so it is let go before
 * submitting, before delivering and before running the callback.
 */
#include "Vorlane/Screen/HEVCEncoder.hpp"

#include "Vorlane/Server/HostError.hpp"
#include "Vorlane/Server/Log.hpp"

#include <mutex>
#include <string>

namespace vorlane {

namespace {

constexpr int maxFramesInFlight = 2;
constexpr double retiredHoldSeconds = 2;
constexpr const char* retiredQueueName = "vantel.encoder.retired";

// One and a half times the average, in bytes a second.
std::int64_t ceilingBytes(std::int64_t bitsPerSecond) { return 3 * bitsPerSecond / 16; }

}  // namespace

// Complete only in this file, so code elsewhere cannot make one and has to use make(), while
// std::make_shared can still reach the public constructor.
struct HEVCEncoder::Private {};

struct HEVCEncoder::State {
    std::mutex lock;
    // Starts true so that the first picture submitted is forced to be a keyframe.
    bool keyframeWanted = true;
    int framesInFlight = 0;
    int skippedFrames = 0;
    bool released = false;  // set when the encoder goes; later outputs are dropped
    OnEncoded onEncoded;

    void output(bool forcedKeyframe, std::uint64_t captureTimeNanos, std::int32_t status, std::optional<platform::CompressedSample> sample);
    void deliver(bool forcedKeyframe, platform::CompressedSample sample, std::uint64_t captureTimeNanos);
    void wantKeyframe() {
        std::lock_guard guard(lock);
        keyframeWanted = true;
    }
};

std::shared_ptr<HEVCEncoder> HEVCEncoder::make(platform::Dispatcher& dispatcher, int width, int height, int fps, int bitrateKbps,
                                               bool preferLowLatencyRateControl) {
    return make(dispatcher, &platform::CompressionSession::create, width, height, fps, bitrateKbps, preferLowLatencyRateControl);
}

std::shared_ptr<HEVCEncoder> HEVCEncoder::make(platform::Dispatcher& dispatcher, const SessionMaker& maker, int width, int height,
                                               int fps, int bitrateKbps, bool preferLowLatencyRateControl) {
    platform::CompressionSession::Created created;
    bool lowLatency = false;
    // A failed low-latency attempt is not an error: it falls through to a session without
    // requirements, and only a failure there throws. A good status without a session counts as a
    // failure too.
    if (preferLowLatencyRateControl) {
        created = maker(width, height, platform::EncoderRequirements{.enableLowLatencyRateControl = true});
        lowLatency = created.status == platform::videoStatus::ok && created.session;
    }
    if (!lowLatency) {
        created = maker(width, height, std::nullopt);
        if (created.status != platform::videoStatus::ok || !created.session) throw HostError::encoder(created.status);
    }
    auto encoder = std::make_shared<HEVCEncoder>(Private{}, dispatcher, std::move(created.session), lowLatency);

    const std::int64_t bits = std::int64_t{bitrateKbps} * 1000;
    using platform::CompressionProperty;
    encoder->set(CompressionProperty::realTime, true);
    encoder->set(CompressionProperty::allowFrameReordering, false);
    encoder->set(CompressionProperty::profileLevel, platform::ProfileLevel::hevcMainAutoLevel);
    encoder->set(CompressionProperty::averageBitRate, bits);
    // At 8000 kbit/s the average is 8,000,000 bits and the ceiling 3 * 8,000,000 / 16 = 1,500,000
    // bytes in any one second.
    encoder->set(CompressionProperty::dataRateLimits, platform::DataRateLimit{ceilingBytes(bits), 1.0});
    encoder->set(CompressionProperty::expectedFrameRate, std::int64_t{fps});
    // An hour of frames, 216,000 at 60 fps, so that in practice keyframes come from keyframeWanted
    // and not from the interval. Widening before the multiplication keeps it from overflowing an
    // int.
    encoder->set(CompressionProperty::maxKeyFrameInterval, std::int64_t{fps} * 3600);
    encoder->session_->prepareToEncodeFrames();
    return encoder;
}

HEVCEncoder::HEVCEncoder(const Private&, platform::Dispatcher& dispatcher, std::unique_ptr<platform::CompressionSession> session,
                         bool lowLatencyRateControl)
    : session_(std::move(session)),
      state_(std::make_shared<State>()),
      lowLatencyRateControl_(lowLatencyRateControl),
      dispatcher_(dispatcher) {}

HEVCEncoder::~HEVCEncoder() {
    {
        // Outputs that come back now find no encoder and are dropped.
        std::lock_guard guard(state_->lock);
        // Once state_ is gone the weak pointers fail by themselves; the flag is for an output that
        // had already locked the state when the encoder went.
        state_->released = true;
    }
    // The pictures in flight are completed on the retired queue, so that the
    // thread letting the encoder go never waits for the encoder's own.
    std::shared_ptr<platform::CompressionSession> retired(std::move(session_));
    platform::Executor& queue = dispatcher_.queue(retiredQueueName);
    queue.post([retired, &queue] {
        retired->completeFrames();
        retired->invalidate();
        // The empty task does nothing but hold a reference, which keeps the invalidated session
        // alive until the delay has passed.
        queue.postAfter(retiredHoldSeconds, [retired] {});
    });
}

// A refused property is logged and otherwise ignored, so one unsupported setting does not stop the
// encoder from being made.
void HEVCEncoder::set(platform::CompressionProperty property, const platform::PropertyValue& value) {
    const std::int32_t status = session_->set(property, value);
    if (status != platform::videoStatus::ok)
        log("encoder: property " + std::string(platform::propertyName(property)) + " not applied (" + std::to_string(status) + ")");
}

void HEVCEncoder::setOnEncoded(OnEncoded onEncoded) {
    std::lock_guard guard(state_->lock);
    state_->onEncoded = std::move(onEncoded);
}

// Rates below 100, zero and negative ones included, become 100 kbit/s. The ceiling has to move
// with the average, or the old one would go on capping a raised rate. For 50 the session gets
// 100,000 bits and a ceiling of 18,750 bytes.
void HEVCEncoder::setBitrate(int kbps) {
    const int rate = kbps < 101 ? 100 : kbps;
    const std::int64_t bits = std::int64_t{rate} * 1000;
    const std::int32_t average = session_->set(platform::CompressionProperty::averageBitRate, bits);
    const std::int32_t limits = session_->set(platform::CompressionProperty::dataRateLimits, platform::DataRateLimit{ceilingBytes(bits), 1.0});
    if (average != platform::videoStatus::ok || limits != platform::videoStatus::ok)
        log("encoder: could not change the bitrate to " + std::to_string(kbps) + " kbit/s (" +
            std::to_string(average != platform::videoStatus::ok ? average : limits) + ")");
}

void HEVCEncoder::encode(std::shared_ptr<const platform::PixelBuffer> picture, platform::MediaTime presentationTime,
                         std::uint64_t captureTimeNanos) {
    bool forceKeyframe;
    {
        std::lock_guard guard(state_->lock);
        // A picture turned away here leaves keyframeWanted alone, so the wish passes to the next
        // one that gets in.
        if (state_->framesInFlight >= maxFramesInFlight) {
            ++state_->skippedFrames;
            return;
        }
        // Counted before submission because the output may come back on another thread before
        // encodeFrame returns. The wish is taken in the same locked step, so one raised during
        // submission stays for the next picture.
        ++state_->framesInFlight;
        forceKeyframe = state_->keyframeWanted;
        state_->keyframeWanted = false;
    }
    std::weak_ptr<State> weak = state_;
    const std::int32_t status = session_->encodeFrame(
        std::move(picture), presentationTime, forceKeyframe,
        [weak, forceKeyframe, captureTimeNanos](std::int32_t status, std::optional<platform::CompressedSample> sample) {
            if (auto state = weak.lock()) state->output(forceKeyframe, captureTimeNanos, status, std::move(sample));
        });
    // A refused picture gives its slot back here, which relies on its handler not running as well.
    // The next picture is made a keyframe whether or not this one was to be.
    if (status != platform::videoStatus::ok) {
        std::lock_guard guard(state_->lock);
        --state_->framesInFlight;
        state_->keyframeWanted = true;
    }
}

void HEVCEncoder::State::output(bool forcedKeyframe, std::uint64_t captureTimeNanos, std::int32_t status,
                         std::optional<platform::CompressedSample> sample) {
    {
        std::lock_guard guard(lock);
        if (released) return;
        --framesInFlight;
        // A keyframe that never came out must be asked for again, or the
        // client waits for it forever.
        if ((status != platform::videoStatus::ok || !sample) && forcedKeyframe) keyframeWanted = true;
    }
    if (status == platform::videoStatus::ok && sample) deliver(forcedKeyframe, std::move(*sample), captureTimeNanos);
}

// An empty sample is dropped. One that should have been a keyframe but is not still goes out as an
// ordinary frame, with the wish raised again for the next picture.
void HEVCEncoder::State::deliver(bool forcedKeyframe, platform::CompressedSample sample, std::uint64_t captureTimeNanos) {
    const bool isKeyframe = !sample.notSync;
    if (sample.data.empty() || (forcedKeyframe && !isKeyframe)) {
        if (forcedKeyframe) wantKeyframe();
        if (sample.data.empty()) return;
    }
    Frame frame;
    frame.nalData = std::move(sample.data);
    if (isKeyframe)
        for (auto& set : sample.parameterSets)
            if (!set.empty()) frame.parameterSets.push_back(std::move(set));
    // Copied under the lock and run without it, so the callback may itself call
    // setKeyframeWanted() or setOnEncoded().
    OnEncoded callback;
    {
        std::lock_guard guard(lock);
        if (released) return;
        callback = onEncoded;
    }
    if (callback) callback(frame, isKeyframe, captureTimeNanos);
}

void HEVCEncoder::setKeyframeWanted() { state_->wantKeyframe(); }

// Turns false as soon as encode() takes the wish, before the keyframe has come out.
bool HEVCEncoder::keyframeWanted() const {
    std::lock_guard guard(state_->lock);
    return state_->keyframeWanted;
}

int HEVCEncoder::framesInFlight() const {
    std::lock_guard guard(state_->lock);
    return state_->framesInFlight;
}

// Counts just the pictures turned away because the encoder was full, not those the session
// refused; it is never reset.
int HEVCEncoder::skippedFrames() const {
    std::lock_guard guard(state_->lock);
    return state_->skippedFrames;
}

}  // namespace vorlane
