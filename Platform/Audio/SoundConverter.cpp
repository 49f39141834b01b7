/*
 * Turns sound buffers of one fixed format into interleaved floats at a target rate and channel
 * count. The factory checks the formats and creates a libsamplerate state when the rates differ.
 * Each conversion first remaps channels and sample types into a scratch buffer, then returns a
 * copy of it or passes it through the resampler. The resampler keeps filter history between calls,
 * so the buffers of one stream must go through the same converter in order.
 */
#include "Platform/Audio/Audio.hpp"

#include <samplerate.h>

#include <cstring>

namespace platform {

namespace {

class RateConverter final : public SoundConverter {
public:
    RateConverter(const SoundFormat& from, double toRate, int toChannels, SRC_STATE* state)
        : from_(from), toRate_(toRate), toChannels_(toChannels), state_(state) {}
    ~RateConverter() override {
        if (state_) src_delete(state_);
    }

    const SoundFormat& from() const override { return from_; }

    std::vector<float> convert(const SoundBuffer& buffer, std::size_t capacityFrames) override {
        if (!buffer.format || !(*buffer.format == from_) || buffer.frames == 0) return {};
        if (buffer.data.size() < buffer.frames * from_.bytesPerFrame()) return {};
        // Interleaved floats with the target's channel count: the first channels
        // kept, a single channel given to both sides, missing ones silent.
        const auto inChannels = static_cast<std::size_t>(from_.channels);
        const auto outChannels = static_cast<std::size_t>(toChannels_);
        input_.assign(buffer.frames * outChannels, 0.0f);
        for (std::size_t frame = 0; frame < buffer.frames; ++frame) {
            for (std::size_t channel = 0; channel < outChannels; ++channel) {
                const std::size_t from = inChannels == 1 ? 0 : channel;
                if (from >= inChannels) continue;
                // Planar data holds each channel in one run: with 480 stereo frames, frame 10 of
                // channel 1 is sample 490, against 21 when interleaved.
                const std::size_t index =
                    from_.interleaved ? frame * inChannels + from : from * buffer.frames + frame;
                float sample = 0;
                if (from_.isFloat) {
                    std::memcpy(&sample, buffer.data.data() + index * 4, 4);
                } else {
                    std::int16_t value = 0;
                    std::memcpy(&value, buffer.data.data() + index * 2, 2);
                    // Maps -32768 to exactly -1.0 and 32767 to just under 1.0.
                    sample = static_cast<float>(value) / 32768.0f;
                }
                input_[frame * outChannels + channel] = sample;
            }
        }
        if (from_.sampleRate == toRate_) {
            if (buffer.frames > capacityFrames) input_.resize(capacityFrames * outChannels);
            return input_;
        }
        std::vector<float> output(capacityFrames * outChannels);
        SRC_DATA data{};
        data.data_in = input_.data();
        data.input_frames = static_cast<long>(buffer.frames);
        data.data_out = output.data();
        data.output_frames = static_cast<long>(capacityFrames);
        data.src_ratio = toRate_ / from_.sampleRate;
        // Zero says more input follows, so the filter may hold back its last samples until the
        // next call.
        data.end_of_input = 0;
        if (src_process(state_, &data) != 0) return {};
        output.resize(static_cast<std::size_t>(data.output_frames_gen) * outChannels);
        return output;
    }

private:
    SoundFormat from_;
    double toRate_;
    int toChannels_;
    // Owned here; null when the rates are equal, where convert returns before using it.
    SRC_STATE* state_;
    std::vector<float> input_;
};

}  // namespace

std::unique_ptr<SoundConverter> SoundConverter::make(const SoundFormat& from, double toRate, int toChannels) {
    if (from.sampleRate <= 0 || from.channels < 1 || toRate <= 0 || toChannels < 1) return nullptr;
    if (src_is_valid_ratio(toRate / from.sampleRate) == 0) return nullptr;
    int error = 0;
    SRC_STATE* state = nullptr;
    if (from.sampleRate != toRate) {
        // Takes the target's channel count because channels are remapped before resampling.
        state = src_new(SRC_SINC_FASTEST, toChannels, &error);
        if (!state) return nullptr;
    }
    return std::make_unique<RateConverter>(from, toRate, toChannels, state);
}

}  // namespace platform
