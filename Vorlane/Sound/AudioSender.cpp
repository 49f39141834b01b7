#include "Vorlane/Sound/AudioSender.hpp"

#include "Ostrel/Audio/AudioFormat.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vorlane {

namespace {

// The wire's PCM format as the capture would describe it.
constexpr platform::SoundFormat wireFormat{ostrel::AudioFormat::sampleRate, ostrel::AudioFormat::channels, false, true};

}  // namespace

std::unique_ptr<AudioSender> AudioSender::make(Send send, WallNanos wallNanos) {
    auto encoder = ostrel::OpusEncoder::make(bitRate);
    if (!encoder) return nullptr;
    return std::unique_ptr<AudioSender>(new AudioSender(std::move(*encoder), std::move(send), std::move(wallNanos)));
}

AudioSender::AudioSender(ostrel::OpusEncoder encoder, Send send, WallNanos wallNanos)
    : encoder_(std::move(encoder)), send_(std::move(send)), wallNanos_(std::move(wallNanos)) {}

void AudioSender::problem() {
    std::lock_guard guard(lock_);
    counters_.problems += 1;
}

void AudioSender::take(const platform::SoundBuffer& buffer) {
    if (!buffer.format || buffer.format->channels < 1 || buffer.format->sampleRate <= 0) {
        problem();
        return;
    }
    const auto& format = *buffer.format;
    if (buffer.frames == 0) return;
    if (buffer.data.size() < buffer.frames * format.bytesPerFrame()) {
        problem();
        return;
    }
    if (format == wireFormat) {
        auto pcm = ostrel::PcmBuffer::make(ostrel::AudioFormat::pcm, buffer.frames);
        if (!pcm) return;
        pcm->setFrameLength(buffer.frames);
        for (std::size_t channel = 0; channel < 2; ++channel)
            std::memcpy(pcm->floatData(channel).data(), buffer.data.data() + channel * buffer.frames * 4,
                        buffer.frames * 4);
        take(*pcm);
        return;
    }
    if (!converter_ || !(converter_->from() == format)) {
        converter_ = platform::SoundConverter::make(format, ostrel::AudioFormat::sampleRate, ostrel::AudioFormat::channels);
        if (!converter_) {
            problem();
            return;
        }
    }
    const auto capacity =
        static_cast<std::size_t>(ostrel::AudioFormat::sampleRate / format.sampleRate * static_cast<double>(buffer.frames)) + 32;
    const auto converted = converter_->convert(buffer, capacity);
    const std::size_t frames = converted.size() / 2;
    auto pcm = frames > 0 ? ostrel::PcmBuffer::make(ostrel::AudioFormat::pcm, frames) : std::nullopt;
    if (!pcm) {
        problem();
        return;
    }
    pcm->setFrameLength(frames);
    auto left = pcm->floatData(0);
    auto right = pcm->floatData(1);
    for (std::size_t i = 0; i < frames; ++i) {
        left[i] = converted[2 * i];
        right[i] = converted[2 * i + 1];
    }
    take(*pcm);
}

void AudioSender::take(const ostrel::PcmBuffer& buffer) {
    const auto first = buffer.floatData(0);
    if (!first.empty()) {
        float loudness = 0;
        for (std::size_t i = 0; i < buffer.frameLength(); i += 8) loudness = std::max(loudness, std::fabs(first[i]));
        std::lock_guard guard(lock_);
        counters_.peak = std::max(counters_.peak, loudness);
    }
    for (const auto& piece : chunker_.add(buffer)) {
        auto bytes = encoder_.encode(piece);
        if (!bytes) {
            problem();
            continue;
        }
        sequence_ += 1;  // wraps
        send_(ostrel::Packet::Audio{sequence_, wallNanos_(), std::move(*bytes)});
        std::lock_guard guard(lock_);
        counters_.packetsSent += 1;
    }
}

AudioSender::Counters AudioSender::takeCounters() {
    std::lock_guard guard(lock_);
    return std::exchange(counters_, Counters{});
}

}  // namespace vorlane
