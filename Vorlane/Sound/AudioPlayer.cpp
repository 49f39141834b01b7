#include "Vorlane/Sound/AudioPlayer.hpp"

#include "Ostrel/Audio/AudioFormat.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vorlane {

std::shared_ptr<AudioPlayer> AudioPlayer::make(std::shared_ptr<platform::AudioSystem> system,
                                               std::optional<std::string> outputDeviceUID, std::string label,
                                               const platform::Defaults* defaults) {
    return std::shared_ptr<AudioPlayer>(
        new AudioPlayer(std::move(system), std::move(outputDeviceUID), std::move(label), defaults));
}

AudioPlayer::AudioPlayer(std::shared_ptr<platform::AudioSystem> system, std::optional<std::string> uid,
                         std::string label, const platform::Defaults* defaults)
    : system_(std::move(system)),
      decoder_(ostrel::OpusDecoder::make()),
      outputDeviceUID_(std::move(uid)),
      label_(std::move(label)),
      defaults_(defaults) {}

std::optional<std::uint32_t> AudioPlayer::device(platform::AudioSystem& system, const std::string& uid) {
    const auto id = system.deviceWithUID(uid);
    if (!id || *id == 0) return std::nullopt;
    return id;
}

bool AudioPlayer::start() {
    if (isRunning_) return true;
    std::optional<std::uint32_t> id;
    if (outputDeviceUID_) id = device(*system_, *outputDeviceUID_);
    else id = system_->defaultOutput();
    if (!id) return false;
    auto stream = system_->makePlayback(*id, label_);
    if (!stream) return false;
    // The packets are still decoded and queued; the device is given silence.
    muted_ = defaults_ && defaults_->boolValue("muteSound").value_or(false);
    if (!stream->start()) return false;
    stream_ = std::move(stream);
    decoder_ = ostrel::OpusDecoder::make();
    playout_ = ostrel::AudioPlayout();
    {
        std::lock_guard guard(counts_->lock);
        counts_->scheduled = 0;
        counts_->played = 0;
    }
    queue_.reset();
    ageSum_ = 0;
    ageCount_ = 0;
    isRunning_ = true;
    return true;
}

std::optional<std::int64_t> AudioPlayer::playerPosition() {
    if (!stream_) return std::nullopt;
    const auto position = stream_->position();
    if (!position) return std::nullopt;
    return std::max<std::int64_t>(*position, 0);
}

int AudioPlayer::queuedMilliseconds() {
    const auto position = playerPosition();
    if (!position) {
        std::lock_guard guard(counts_->lock);
        return static_cast<int>((counts_->scheduled - counts_->played) * 1000 / 48000);
    }
    const std::int64_t pending = queue_.waiting(*position);
    if (pending * 1000 < 48'048'000) return static_cast<int>(pending * 1000 / 48000);
    // An end that far ahead is stale (the device restarted its time line).
    queue_.reset();
    return 0;
}

void AudioPlayer::received(std::uint32_t sequence, const ostrel::Bytes& payload, std::optional<int> ageMilliseconds) {
    if (!isRunning_) return;
    packets_ += 1;
    if (ageMilliseconds && *ageMilliseconds <= 4999) {
        ageSum_ += *ageMilliseconds;
        ageCount_ += 1;
    }
    if (!stream_->isRunning()) {
        // The system stopped it (a device change, a server restart): start again;
        // a failed start drops this packet and the next one tries again.
        if (!stream_->start()) return;
        queue_.reset();
    }
    const auto play = playout_.received(sequence, payload, queuedMilliseconds());
    for (const auto& skipped : playout_.leftOut())
        if (decoder_) (void)decoder_->decode(skipped);
    for (const auto& bytes : play) {
        std::optional<ostrel::PcmBuffer> buffer;
        if (decoder_) buffer = decoder_->decode(bytes);
        if (!buffer) {
            undecodable_ += 1;
            continue;
        }
        schedule(*buffer);
    }
}

void AudioPlayer::schedule(const ostrel::PcmBuffer& buffer) {
    const std::size_t frames = buffer.frameLength();
    const auto left = buffer.floatData(0);
    const auto right = buffer.floatData(buffer.bufferCount() > 1 ? 1 : 0);
    for (std::size_t i = 0; i < frames; i += 8) peak_ = std::max(peak_, std::fabs(left[i]));
    {
        std::lock_guard guard(counts_->lock);
        counts_->scheduled += static_cast<std::int64_t>(frames);
    }
    if (const auto position = playerPosition()) queue_.add(static_cast<std::int64_t>(frames), *position);
    std::vector<float> interleaved(frames * 2, 0.0f);
    if (!muted_) {
        for (std::size_t i = 0; i < frames; ++i) {
            interleaved[2 * i] = left[i];
            interleaved[2 * i + 1] = right[i];
        }
    }
    stream_->schedule(std::move(interleaved), [counts = counts_, frames] {
        std::lock_guard guard(counts->lock);
        counts->played += static_cast<std::int64_t>(frames);
    });
}

std::optional<std::string> AudioPlayer::takeReport() {
    if (packets_ < 1) return std::nullopt;
    const std::string delay = ageCount_ >= 1 ? std::to_string(ageSum_ / ageCount_) : "?";
    std::int64_t byCount = 0;
    {
        std::lock_guard guard(counts_->lock);
        byCount = (counts_->scheduled - counts_->played) * 1000 / 48000;
    }
    const int waiting = queuedMilliseconds();
    const int device = stream_ ? static_cast<int>(stream_->latencySeconds() * 1000) : 0;
    char text[512];
    std::snprintf(text, sizeof text,
                  "%s: %d packets, %d never came, %d late, %d left out to catch up, ran out %d time(s), "
                  "%d not sound, %d ms waiting (%d by the count), %s ms on the way, %d ms device, loudest %.2f",
                  label_.c_str(), packets_, static_cast<int>(playout_.lost()), static_cast<int>(playout_.late()),
                  static_cast<int>(playout_.skipped()), static_cast<int>(playout_.ranOut()), undecodable_, waiting,
                  static_cast<int>(byCount), delay.c_str(), device, static_cast<double>(peak_));
    peak_ = 0;
    ageCount_ = 0;
    packets_ = 0;
    ageSum_ = 0;
    return std::string(text);
}

void AudioPlayer::stop() {
    if (!isRunning_) return;
    isRunning_ = false;
    if (stream_) stream_->stop();
}

}  // namespace vorlane
