/*
 * Stores samples as one vector per buffer, in either the float or the int16 list according to the
 * format's sample type. The list not in use stays empty, so the accessors' index check also covers
 * a request for the wrong type and gives an empty span. A new buffer is silent and has a frame
 * length of 0 until setFrameLength() is called.
 */
#include "Ostrel/Audio/PcmBuffer.hpp"

#include <algorithm>
#include <cmath>

namespace ostrel {

std::optional<PcmBuffer> PcmBuffer::make(const PcmFormat& format, std::size_t frameCapacity) {
    // The finite check is needed for NaN, which the comparison with 0 alone would let through.
    if (format.channels < 1 || !std::isfinite(format.sampleRate) || format.sampleRate <= 0) {
        return std::nullopt;
    }
    return PcmBuffer(format, frameCapacity);
}

PcmBuffer::PcmBuffer(const PcmFormat& format, std::size_t frameCapacity)
    : format_(format), frameCapacity_(frameCapacity) {
    const std::size_t buffers = bufferCount();
    // For 960 stereo frames, planar gives two vectors of 960 samples, interleaved one of 1920.
    const std::size_t samples = frameCapacity * (format.interleaved ? std::size_t(format.channels) : 1);
    if (format.sampleType == SampleType::float32) {
        floats_.assign(buffers, std::vector<float>(samples, 0.0f));
    } else {
        ints_.assign(buffers, std::vector<std::int16_t>(samples, 0));
    }
}

void PcmBuffer::setFrameLength(std::size_t frames) { frameLength_ = std::min(frames, frameCapacity_); }

std::size_t PcmBuffer::bufferCount() const { return format_.interleaved ? 1 : std::size_t(format_.channels); }

std::span<float> PcmBuffer::floatData(std::size_t buffer) {
    return buffer < floats_.size() ? std::span<float>(floats_[buffer]) : std::span<float>();
}

std::span<const float> PcmBuffer::floatData(std::size_t buffer) const {
    return buffer < floats_.size() ? std::span<const float>(floats_[buffer]) : std::span<const float>();
}

std::span<std::int16_t> PcmBuffer::int16Data(std::size_t buffer) {
    return buffer < ints_.size() ? std::span<std::int16_t>(ints_[buffer]) : std::span<std::int16_t>();
}

std::span<const std::int16_t> PcmBuffer::int16Data(std::size_t buffer) const {
    return buffer < ints_.size() ? std::span<const std::int16_t>(ints_[buffer]) : std::span<const std::int16_t>();
}

}  // namespace ostrel
