/*
 * Packs one planar buffer into alternating left and right samples, has the converter encode them
 * and refuses a result outside the size limits. `interleaved_` is overwritten by each call, so
 * calls must not overlap.
 */
#include "Ostrel/Audio/OpusEncoder.hpp"

#include "Ostrel/Audio/AudioFormat.hpp"

#include <algorithm>

namespace ostrel {

std::optional<OpusEncoder> OpusEncoder::make(int bitRate) {
    const auto& opus = AudioFormat::opus();
    if (!opus) {
        return std::nullopt;
    }
    auto converter = platform::PcmToOpusConverter::make(*opus, bitRate);
    if (!converter) {
        return std::nullopt;
    }
    return OpusEncoder(std::move(converter));
}

OpusEncoder::OpusEncoder(std::unique_ptr<platform::PcmToOpusConverter> converter)
    : converter_(std::move(converter)),
      interleaved_(AudioFormat::packetFrames * std::size_t(AudioFormat::channels)) {}

std::optional<Bytes> OpusEncoder::encode(const PcmBuffer& buffer) {
    // The exact length matters because the loop below reads 960 samples per channel; a shorter
    // buffer would add samples past its valid frames.
    if (!converter_ || buffer.format() != AudioFormat::pcm || buffer.frameLength() != AudioFormat::packetFrames) {
        return std::nullopt;
    }
    const auto channels = std::size_t(AudioFormat::channels);
    for (std::size_t channel = 0; channel < channels; ++channel) {
        const auto samples = buffer.floatData(channel);
        for (std::size_t frame = 0; frame < AudioFormat::packetFrames; ++frame) {
            interleaved_[frame * channels + channel] = samples[frame];
        }
    }
    // Room for the largest packet the converter makes, so an over-long packet is
    // seen and refused rather than cut short by the codec.
    const std::size_t room = std::max<std::size_t>(converter_->maximumOutputPacketSize(), 1500);
    auto packet = converter_->convert(interleaved_, room);
    // A packet of 1200 bytes fits the room of at least 1500 but is over the limit of 1100, so it
    // is dropped here.
    if (!packet || packet->empty() || packet->size() > AudioFormat::maxPacketBytes) {
        return std::nullopt;
    }
    return packet;
}

}  // namespace ostrel
