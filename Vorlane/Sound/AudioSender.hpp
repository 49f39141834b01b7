#pragma once

// Turns the Mac's sound into the session's audio packets: converts what it is
// given to the wire's PCM format, cuts it into 20 ms pieces, encodes each as
// Opus at 96 kbit/s and hands each packet to `send`. Fed from one queue at a
// time; only the statistics counters are shared, under `lock`.

#include "Ostrel/Audio/AudioChunker.hpp"
#include "Ostrel/Audio/OpusEncoder.hpp"
#include "Ostrel/Wire/Packet.hpp"
#include "Platform/Audio/Audio.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace vorlane {

class AudioSender {
public:
    using Send = std::function<void(const ostrel::Packet& packet)>;
    using WallNanos = std::function<std::uint64_t()>;

    static constexpr int bitRate = 96000;

    struct Counters {
        int packetsSent = 0;
        float peak = 0;
        int problems = 0;
    };

    // Nothing when the encoder cannot be made. `wallNanos` reads the wall clock
    // (nanoseconds since 1970) for each packet's capture time.
    static std::unique_ptr<AudioSender> make(Send send, WallNanos wallNanos);

    // A block of captured sound, in whatever format the capture delivered.
    void take(const platform::SoundBuffer& buffer);
    // A buffer already in AudioFormat::pcm.
    void take(const ostrel::PcmBuffer& buffer);

    // The statistics since the last call, set back to 0 in the same step.
    Counters takeCounters();

    std::uint32_t sequence() const { return sequence_; }
    void setSequence(std::uint32_t value) { sequence_ = value; }
    // Whether a converter is in use, for the capture's format.
    bool hasConverter() const { return converter_ != nullptr; }
    // The test tone's phase, in radians.
    double phase = 0;

private:
    AudioSender(ostrel::OpusEncoder encoder, Send send, WallNanos wallNanos);
    void problem();

    ostrel::OpusEncoder encoder_;
    ostrel::AudioChunker chunker_;
    std::unique_ptr<platform::SoundConverter> converter_;
    std::uint32_t sequence_ = 0;
    Send send_;
    WallNanos wallNanos_;
    std::mutex lock_;
    Counters counters_;
};

}  // namespace vorlane
