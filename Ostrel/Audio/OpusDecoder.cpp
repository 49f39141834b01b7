/*
 * Turns one Opus packet into a planar buffer in two steps: the converter fills a scratch array
 * with alternating left and right samples, then decode() splits them by channel. The scratch array
 * is a member reused by each call, so two calls must not overlap.
 */
#include "Ostrel/Audio/OpusDecoder.hpp"

#include "Ostrel/Audio/AudioFormat.hpp"

namespace ostrel {

std::optional<OpusDecoder> OpusDecoder::make() {
    const auto& opus = AudioFormat::opus();
    if (!opus) {
        return std::nullopt;
    }
    auto converter = platform::OpusToPcmConverter::make(*opus);
    if (!converter) {
        return std::nullopt;
    }
    return OpusDecoder(std::move(converter));
}

OpusDecoder::OpusDecoder(std::unique_ptr<platform::OpusToPcmConverter> converter)
    : converter_(std::move(converter)), interleaved_(outputFrames * std::size_t(AudioFormat::channels)) {}

std::optional<PcmBuffer> OpusDecoder::decode(ByteView packet) {
    if (!converter_ || packet.empty() || packet.size() > AudioFormat::maxPacketBytes) {
        return std::nullopt;
    }
    const auto frames = converter_->convert(packet, interleaved_);
    if (!frames || *frames == 0) {
        return std::nullopt;
    }
    auto buffer = PcmBuffer::make(AudioFormat::pcm, outputFrames);
    if (!buffer) {
        return std::nullopt;
    }
    // The new buffer holds 1920 frames, 40 ms at 48 kHz; a larger count is cut to that, which also
    // keeps the reads inside `interleaved_`.
    const std::size_t length = std::min(*frames, outputFrames);
    const auto channels = std::size_t(AudioFormat::channels);
    for (std::size_t channel = 0; channel < channels; ++channel) {
        auto samples = buffer->floatData(channel);
        for (std::size_t frame = 0; frame < length; ++frame) {
            // Frame 3 of the right channel comes from index 3 * 2 + 1 = 7.
            samples[frame] = interleaved_[frame * channels + channel];
        }
    }
    buffer->setFrameLength(length);
    return buffer;
}

}  // namespace ostrel
