#pragma once

// Plays the client's microphone into a device: each Opus packet passes the
// adaptive playout, and what plays is decoded and queued on a playback stream.
// Runs on one serial queue (the session's microphone queue); only the frame
// counters are shared with the sound system's thread, under their lock.

#include "Ostrel/Audio/AudioPlayout.hpp"
#include "Ostrel/Audio/OpusDecoder.hpp"
#include "Ostrel/Audio/PlayQueue.hpp"
#include "Platform/Audio/Audio.hpp"
#include "Platform/Store/Defaults.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vorlane {

class AudioPlayer {
public:
    // Nothing plays yet. No UID: the system's default output.
    static std::shared_ptr<AudioPlayer> make(std::shared_ptr<platform::AudioSystem> system,
                                             std::optional<std::string> outputDeviceUID, std::string label,
                                             const platform::Defaults* defaults);

    // Once only; a second call while running returns true at once.
    bool start();
    void received(std::uint32_t sequence, const ostrel::Bytes& payload, std::optional<int> ageMilliseconds);
    // The statistics line, or nothing when no packet came since the last one.
    std::optional<std::string> takeReport();
    void stop();

    bool isRunning() const { return isRunning_; }
    const ostrel::AudioPlayout& playout() const { return playout_; }

    // The device of this UID, or nothing.
    static std::optional<std::uint32_t> device(platform::AudioSystem& system, const std::string& uid);

private:
    AudioPlayer(std::shared_ptr<platform::AudioSystem> system, std::optional<std::string> uid, std::string label,
                const platform::Defaults* defaults);
    std::optional<std::int64_t> playerPosition();
    int queuedMilliseconds();
    void schedule(const ostrel::PcmBuffer& buffer);

    std::shared_ptr<platform::AudioSystem> system_;
    std::unique_ptr<platform::PlaybackStream> stream_;
    std::optional<ostrel::OpusDecoder> decoder_;
    ostrel::AudioPlayout playout_;
    bool isRunning_ = false;
    bool muted_ = false;
    // Frames handed to the device and frames it played, since start(). The
    // device's "played" callbacks hold only this, so the player itself is never
    // released on the sound system's thread.
    struct FrameCounts {
        std::mutex lock;
        std::int64_t scheduled = 0;
        std::int64_t played = 0;
    };
    const std::shared_ptr<FrameCounts> counts_ = std::make_shared<FrameCounts>();
    ostrel::PlayQueue queue_;
    std::int64_t ageSum_ = 0;
    int ageCount_ = 0;
    int packets_ = 0;
    int undecodable_ = 0;
    float peak_ = 0;
    std::optional<std::string> outputDeviceUID_;
    std::string label_;
    const platform::Defaults* defaults_;
};

}  // namespace vorlane
