#include "Platform/Display/Video.hpp"
#include "Platform/System/LeakSuppressions.hpp"
#include "Platform/Display/VideoRateControl.hpp"
#include "Platform/Display/VideoX265.hpp"

#include <libyuv/planar_functions.h>
#include <x265.h>

#include <algorithm>
#include <condition_variable>
#include <string>
#include <deque>
#include <mutex>
#include <thread>

namespace platform {

std::string_view propertyName(CompressionProperty property) {
    switch (property) {
        case CompressionProperty::realTime: return "RealTime";
        case CompressionProperty::allowFrameReordering: return "AllowFrameReordering";
        case CompressionProperty::profileLevel: return "ProfileLevel";
        case CompressionProperty::averageBitRate: return "AverageBitRate";
        case CompressionProperty::dataRateLimits: return "DataRateLimits";
        case CompressionProperty::expectedFrameRate: return "ExpectedFrameRate";
        case CompressionProperty::maxKeyFrameInterval: return "MaxKeyFrameInterval";
    }
    return "unknown";
}

namespace {

// HEVC NAL unit types of the parameter sets and the range of random-access
// pictures.
constexpr int nalVps = 32;
constexpr int nalSps = 33;
constexpr int nalPps = 34;
constexpr int firstIrap = 16;
constexpr int lastIrap = 23;

// Appends one NAL unit behind its 4-byte big-endian length.
void appendLengthPrefixed(Bytes& out, const std::uint8_t* payload, std::size_t size) {
    out.push_back(static_cast<std::uint8_t>(size >> 24));
    out.push_back(static_cast<std::uint8_t>(size >> 16));
    out.push_back(static_cast<std::uint8_t>(size >> 8));
    out.push_back(static_cast<std::uint8_t>(size));
    out.insert(out.end(), payload, payload + size);
}

// Everything the session's thread touches; shared with the thread so that a
// session let go from one of its own output handlers can leave the thread
// to finish on its own.
class X265Core {
public:
    using OutputHandler = CompressionSession::OutputHandler;

    X265Core(ParamPtr param, EncoderPtr encoder)
        : param_(std::move(param)), encoder_(std::move(encoder)), rate_(param_->sourceWidth, param_->sourceHeight) {}

    void stop() {
        {
            std::lock_guard guard(mutex_);
            stopping_ = true;
            invalid_ = true;
        }
        wake_.notify_all();
        idle_.notify_all();
    }

    std::int32_t set(CompressionProperty property, const PropertyValue& value) {
        std::lock_guard guard(mutex_);
        if (invalid_) return videoStatus::invalidSession;
        switch (property) {
            case CompressionProperty::realTime:
                return std::holds_alternative<bool>(value) ? videoStatus::ok : videoStatus::invalidArgument;
            case CompressionProperty::allowFrameReordering:
                // This backend never reorders.
                if (!std::holds_alternative<bool>(value)) return videoStatus::invalidArgument;
                return std::get<bool>(value) ? videoStatus::propertyNotSupported : videoStatus::ok;
            case CompressionProperty::profileLevel:
                return std::holds_alternative<ProfileLevel>(value) ? videoStatus::ok : videoStatus::invalidArgument;
            case CompressionProperty::averageBitRate: {
                const auto* bits = std::get_if<std::int64_t>(&value);
                if (!bits || *bits <= 0) return videoStatus::invalidArgument;
                rate_.setAverageBitRate(*bits);
                return videoStatus::ok;
            }
            case CompressionProperty::dataRateLimits: {
                const auto* limit = std::get_if<DataRateLimit>(&value);
                if (!limit || limit->bytes <= 0 || !(limit->seconds > 0)) return videoStatus::invalidArgument;
                rate_.setDataRateLimit(*limit);
                return videoStatus::ok;
            }
            case CompressionProperty::expectedFrameRate: {
                const auto* fps = std::get_if<std::int64_t>(&value);
                if (!fps || *fps <= 0) return videoStatus::invalidArgument;
                rate_.setFrameRate(static_cast<double>(*fps));
                framesPerSecond_ = static_cast<double>(*fps);
                return videoStatus::ok;
            }
            case CompressionProperty::maxKeyFrameInterval: {
                const auto* frames = std::get_if<std::int64_t>(&value);
                if (!frames || *frames < 0) return videoStatus::invalidArgument;
                keyFrameInterval_ = *frames;
                return videoStatus::ok;
            }
        }
        return videoStatus::propertyNotSupported;
    }

    std::int32_t prepareToEncodeFrames() {
        std::lock_guard guard(mutex_);
        return invalid_ ? videoStatus::invalidSession : videoStatus::ok;
    }

    std::int32_t encodeFrame(std::shared_ptr<const PixelBuffer> picture, MediaTime presentationTime, bool forceKeyFrame,
                             OutputHandler handler) {
        if (!picture || picture->width() != param_->sourceWidth || picture->height() != param_->sourceHeight)
            return videoStatus::invalidArgument;
        {
            std::lock_guard guard(mutex_);
            if (invalid_) return videoStatus::invalidSession;
            jobs_.push_back(Job{std::move(picture), presentationTime, forceKeyFrame, std::move(handler)});
        }
        wake_.notify_all();
        return videoStatus::ok;
    }

    std::int32_t completeFrames() {
        std::unique_lock guard(mutex_);
        // From an output handler the remaining jobs cannot be waited for.
        if (std::this_thread::get_id() == workerId_) return videoStatus::ok;
        idle_.wait(guard, [this] { return (jobs_.empty() && !busy_) || stopping_; });
        return videoStatus::ok;
    }

    void invalidate() {
        std::deque<Job> dropped;
        {
            std::lock_guard guard(mutex_);
            invalid_ = true;
            dropped.swap(jobs_);
        }
        // Handlers of pictures never encoded learn that they were dropped.
        for (auto& job : dropped)
            if (job.handler) job.handler(videoStatus::ok, std::nullopt);
    }

    void run() {
        {
            std::lock_guard guard(mutex_);
            workerId_ = std::this_thread::get_id();
        }
        loop();
    }

private:
    struct Job {
        std::shared_ptr<const PixelBuffer> picture;
        MediaTime presentationTime;
        bool forceKeyFrame;
        OutputHandler handler;
    };

    void loop() {
        for (;;) {
            Job job;
            {
                std::unique_lock guard(mutex_);
                wake_.wait(guard, [this] { return stopping_ || !jobs_.empty(); });
                if (stopping_) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
                busy_ = true;
            }
            encodeOne(job);
            {
                std::lock_guard guard(mutex_);
                busy_ = false;
            }
            idle_.notify_all();
        }
    }

    double secondsOf(const Job& job) {
        if (job.presentationTime.isValid())
            return static_cast<double>(job.presentationTime.value) / job.presentationTime.timescale;
        return static_cast<double>(pictureCount_) / framesPerSecond_;
    }

    void encodeOne(Job& job) {
        const PixelBuffer& picture = *job.picture;
        const int width = picture.width();
        const int height = picture.height();
        const int chromaWidth = width / 2;
        const int chromaHeight = height / 2;
        // x265 wants the two chroma planes apart; the capture gives them interleaved.
        cb_.resize(static_cast<std::size_t>(chromaWidth) * chromaHeight);
        cr_.resize(cb_.size());
        libyuv::SplitUVPlane(picture.chroma(), picture.chromaStride(), cb_.data(), chromaWidth, cr_.data(), chromaWidth, chromaWidth,
                             chromaHeight);

        bool keyframe;
        int quantiser;
        {
            std::lock_guard guard(mutex_);
            keyframe = job.forceKeyFrame || pictureCount_ == 0 ||
                       (keyFrameInterval_ > 0 && framesSinceKeyframe_ + 1 >= keyFrameInterval_);
            quantiser = rate_.quantiserFor(keyframe, secondsOf(job));
        }

        x265_picture input;
        x265_picture_init(param_.get(), &input);
        input.planes[0] = const_cast<std::uint8_t*>(picture.luma());
        input.planes[1] = cb_.data();
        input.planes[2] = cr_.data();
        input.stride[0] = picture.lumaStride();
        input.stride[1] = chromaWidth;
        input.stride[2] = chromaWidth;
        input.bitDepth = 8;
        input.colorSpace = X265_CSP_I420;
        input.pts = pictureCount_;
        input.sliceType = keyframe ? X265_TYPE_IDR : X265_TYPE_AUTO;
        input.forceqp = quantiser + 1;  // x265 takes the quantiser plus one, 0 meaning its own choice

        x265_picture output;
        x265_picture_init(param_.get(), &output);
        x265_nal* nals = nullptr;
        std::uint32_t count = 0;
        const int result = x265_encoder_encode(encoder_.get(), &nals, &count, &input, &output);
        ++pictureCount_;
        job.picture.reset();  // x265 copied it

        if (result < 0) {
            if (job.handler) job.handler(videoStatus::frameFailed, std::nullopt);
            return;
        }
        if (result == 0 || count == 0) {
            // With no lookahead every picture comes out at once; one that does
            // not was dropped.
            if (job.handler) job.handler(videoStatus::ok, std::nullopt);
            return;
        }

        CompressedSample sample;
        std::size_t total = 0;
        for (std::uint32_t i = 0; i < count; ++i) total += nals[i].sizeBytes;
        sample.data.reserve(total);
        bool sync = false;
        for (std::uint32_t i = 0; i < count; ++i) {
            const x265_nal& nal = nals[i];
            // Each payload starts with x265's own 4-byte length.
            if (nal.sizeBytes < 4) continue;
            const std::uint8_t* body = nal.payload + 4;
            const std::size_t size = nal.sizeBytes - 4;
            const int type = static_cast<int>(nal.type);
            if (type == nalVps || type == nalSps || type == nalPps) {
                sample.parameterSets.emplace_back(body, body + size);
                continue;
            }
            if (type >= firstIrap && type <= lastIrap) sync = true;
            appendLengthPrefixed(sample.data, body, size);
        }
        sample.notSync = !sync;
        if (!sync) sample.parameterSets.clear();

        std::int64_t bytes = static_cast<std::int64_t>(sample.data.size());
        for (const auto& set : sample.parameterSets) bytes += static_cast<std::int64_t>(set.size());
        {
            std::lock_guard guard(mutex_);
            rate_.record(sync, quantiser, bytes, secondsOf(job));
            framesSinceKeyframe_ = sync ? 0 : framesSinceKeyframe_ + 1;
        }
        if (job.handler) job.handler(videoStatus::ok, std::move(sample));
    }

    ParamPtr param_;
    EncoderPtr encoder_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Job> jobs_;
    bool busy_ = false;
    bool invalid_ = false;
    bool stopping_ = false;
    VideoRateControl rate_;
    double framesPerSecond_ = 60;
    std::int64_t keyFrameInterval_ = 0;  // 0: only forced keyframes
    std::int64_t framesSinceKeyframe_ = 0;

    // Only the worker touches these.
    std::int64_t pictureCount_ = 0;
    std::vector<std::uint8_t> cb_;
    std::vector<std::uint8_t> cr_;
    std::thread::id workerId_;
};


class X265Session final : public CompressionSession {
public:
    X265Session(ParamPtr param, EncoderPtr encoder) : core_(std::make_shared<X265Core>(std::move(param), std::move(encoder))) {
        worker_ = std::thread([core = core_] { core->run(); });
    }

    ~X265Session() override {
        core_->stop();
        // The last reference can go on the session's own thread (an output
        // handler let its owner go); it cannot join itself then.
        if (std::this_thread::get_id() == worker_.get_id())
            worker_.detach();
        else
            worker_.join();
    }

    std::int32_t set(CompressionProperty property, const PropertyValue& value) override { return core_->set(property, value); }
    std::int32_t prepareToEncodeFrames() override { return core_->prepareToEncodeFrames(); }
    std::int32_t encodeFrame(std::shared_ptr<const PixelBuffer> picture, MediaTime presentationTime, bool forceKeyFrame,
                             OutputHandler handler) override {
        return core_->encodeFrame(std::move(picture), presentationTime, forceKeyFrame, std::move(handler));
    }
    std::int32_t completeFrames() override { return core_->completeFrames(); }
    void invalidate() override { core_->invalidate(); }

private:
    std::shared_ptr<X265Core> core_;
    std::thread worker_;
};

// x265 reads the pool's size as text when the encoder opens, through a
// pointer it copies: the texts live as long as the program.
const char* poolSize(int width, int height) {
    static const std::vector<std::string> sizes = [] {
        std::vector<std::string> all;
        for (int n = 0; n <= 256; ++n) all.push_back(std::to_string(n));
        return all;
    }();
    constexpr std::int64_t pixelsPerWorker = 1920 * 1080 / 9;
    const std::int64_t pixels = std::int64_t{width} * height;
    // A fifth of the cores is left to the capture, its X server and the
    // sending: on 2732x2048 and 15 cores, 12 workers took 10 % less CPU a
    // frame than 15 and encoded a frame sooner.
    const std::int64_t hardware = std::max<std::int64_t>(2, std::thread::hardware_concurrency());
    const std::int64_t workers = std::clamp<std::int64_t>((pixels + pixelsPerWorker - 1) / pixelsPerWorker, 2,
                                                          std::min<std::int64_t>(std::max<std::int64_t>(2, hardware - hardware / 5), 256));
    return sizes[static_cast<std::size_t>(workers)].c_str();
}

}  // namespace

ParamPtr realTimeParameters(int width, int height) {
    ParamPtr param(x265_param_alloc());
    if (!param) return nullptr;
    if (x265_param_default_preset(param.get(), "ultrafast", "zerolatency") != 0) return nullptr;
    param->sourceWidth = width;
    param->sourceHeight = height;
    param->internalCsp = X265_CSP_I420;
    param->internalBitDepth = 8;
    // The picture timing is the caller's; nominal values here only fill the
    // encoder's own bookkeeping.
    param->fpsNum = 60;
    param->fpsDenom = 1;
    param->bEmitVUITimingInfo = 0;
    // One output per input, in input order.
    param->bframes = 0;
    param->lookaheadDepth = 0;
    param->frameNumThreads = 1;
    // Worker threads by picture size, one for each ninth of a 1080p picture:
    // more threads than the wavefront rows keep busy cost CPU in hand-offs
    // and hardly shorten a frame (1080p60 on 15 cores: 15 workers took 44 ms
    // of CPU a frame and 12.5 ms to encode one, 9 workers 40 ms and 14 ms;
    // 720p with 4 workers encodes in 11.5 ms).
    param->numaPools = poolSize(width, height);
    param->bOpenGOP = 0;
    // Keyframes only when asked for: the session counts the interval itself.
    param->keyframeMax = -1;
    param->scenecutThreshold = 0;
    param->bRepeatHeaders = 1;
    param->bAnnexB = 0;
    param->bEmitInfoSEI = 0;
    // Quantisers are chosen per picture by VideoRateControl.
    param->rc.rateControlMode = X265_RC_CQP;
    param->rc.qp = 30;
    // The input is video range.
    param->vui.bEnableVideoSignalTypePresentFlag = 1;
    param->vui.videoFormat = 5;
    param->vui.bEnableVideoFullRangeFlag = 0;
    param->logLevel = X265_LOG_ERROR;
    if (x265_param_apply_profile(param.get(), "main") != 0) return nullptr;
    return param;
}

CompressionSession::Created CompressionSession::create(std::int64_t width, std::int64_t height,
                                                       const std::optional<EncoderRequirements>& requirements) {
    if (width < 1 || height < 1 || width > maxPictureSide || height > maxPictureSide)
        return {videoStatus::invalidArgument, nullptr};
    // x265 has no rate control of a lower latency than the one every session gets.
    if (requirements && requirements->enableLowLatencyRateControl) return {videoStatus::requirementsRefused, nullptr};
    ParamPtr param = realTimeParameters(static_cast<int>(width), static_cast<int>(height));
    if (!param) return {videoStatus::encoderUnavailable, nullptr};
    keepLeakSuppressions();
    EncoderPtr encoder(x265_encoder_open(param.get()));
    if (!encoder) return {videoStatus::encoderUnavailable, nullptr};
    return {videoStatus::ok, std::make_unique<X265Session>(std::move(param), std::move(encoder))};
}

}  // namespace platform
