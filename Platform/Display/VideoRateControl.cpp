#include "Platform/Display/VideoRateControl.hpp"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

// A first guess before any picture came back: about 0.1 and 0.02 bytes a
// pixel at quantiser 30 for a keyframe and a following picture.
constexpr double keyBytesPerPixelAt30 = 0.1;
constexpr double deltaBytesPerPixelAt30 = 0.02;
// A keyframe may take this share of a second's average.
constexpr double keyframeShareOfSecond = 0.2;
// Largest drop of the quantiser from one picture to the next; rises are not
// limited, so the ceiling is always protected.
constexpr int maxQuantiserDrop = 2;
constexpr double peakFallPerFrame = 0.97;

}  // namespace

VideoRateControl::VideoRateControl(int width, int height)
    : averageBytesPerSecond_(1'000'000.0 / 8) {
    const double pixels = static_cast<double>(width) * height;
    predictedKey_ = keyBytesPerPixelAt30 * pixels * std::exp2(30.0 / 6);
    predicted_ = deltaBytesPerPixelAt30 * pixels * std::exp2(30.0 / 6);
    peak_ = predicted_;
}

void VideoRateControl::setAverageBitRate(std::int64_t bitsPerSecond) {
    averageBytesPerSecond_ = std::max<double>(1, static_cast<double>(bitsPerSecond) / 8);
    // Debt run up under the old rate would otherwise hold the new one back.
    debt_ = std::clamp(debt_, -averageBytesPerSecond_ / 2, averageBytesPerSecond_);
}

void VideoRateControl::setDataRateLimit(DataRateLimit limit) { limit_ = limit; }

void VideoRateControl::setFrameRate(double framesPerSecond) {
    if (framesPerSecond > 0) framesPerSecond_ = framesPerSecond;
}

double VideoRateControl::bytesPerFrame() const { return averageBytesPerSecond_ / framesPerSecond_; }

double VideoRateControl::bytesInWindow(double seconds) const {
    double sum = 0;
    for (const auto& sent : window_)
        if (sent.seconds > seconds - limit_->seconds + 1e-9 && sent.seconds <= seconds) sum += static_cast<double>(sent.bytes);
    return sum;
}

double VideoRateControl::modelBytes(double complexity, int quantiser) { return complexity * std::exp2(-quantiser / 6.0); }

int VideoRateControl::quantiserForBytes(double complexity, double bytes) {
    if (bytes <= 1) return maxQuantiser;
    const double q = std::ceil(6 * std::log2(complexity / bytes));
    return static_cast<int>(std::clamp(q, double(minQuantiser), double(maxQuantiser)));
}

int VideoRateControl::quantiserFor(bool keyframe, double seconds) {
    const double perFrame = bytesPerFrame();
    int quantiser;
    if (keyframe) {
        quantiser = quantiserForBytes(predictedKey_, averageBytesPerSecond_ * keyframeShareOfSecond);
    } else {
        const double target = std::clamp(perFrame - debt_ / framesPerSecond_, perFrame * 0.3, perFrame * 3);
        quantiser = quantiserForBytes(predicted_, target);
        if (lastQuantiser_) quantiser = std::max(quantiser, *lastQuantiser_ - maxQuantiserDrop);
    }
    if (limit_ && limit_->bytes > 0 && limit_->seconds > 0) {
        const double room = static_cast<double>(limit_->bytes) - bytesInWindow(seconds);
        // Guard against a picture as costly as the recent worst one.
        const double guard = keyframe ? predictedKey_ : peak_;
        quantiser = std::max(quantiser, quantiserForBytes(guard, room * 0.9));
    }
    return quantiser;
}

void VideoRateControl::record(bool keyframe, int quantiser, std::int64_t bytes, double seconds) {
    const double complexity = std::max<double>(1, static_cast<double>(bytes)) * std::exp2(quantiser / 6.0);
    if (keyframe) {
        predictedKey_ = complexity;
    } else {
        predicted_ = complexity;
        peak_ = std::max(complexity, peak_ * peakFallPerFrame);
        // A keyframe costs several ordinary pictures; keep its guess above them.
        predictedKey_ = std::max(predictedKey_, complexity * 2);
    }
    lastQuantiser_ = quantiser;
    debt_ = std::clamp(debt_ + static_cast<double>(bytes) - bytesPerFrame(), -averageBytesPerSecond_ / 2, averageBytesPerSecond_ * 2);
    // A timeline that starts again makes the old window meaningless.
    if (!window_.empty() && seconds < window_.back().seconds) window_.clear();
    window_.push_back({seconds, bytes});
    const double keep = limit_ ? limit_->seconds : 1.0;
    while (!window_.empty() && window_.front().seconds <= seconds - keep) window_.pop_front();
}

}  // namespace platform
