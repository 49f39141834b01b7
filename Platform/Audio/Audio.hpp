#pragma once

// The sound system as the host sees it: output devices and the default output,
// who records, playback into a device and capture of what an output plays.
// The Linux backend speaks to the user's sound server (PulseAudio, or
// PipeWire's PulseAudio service); the simulated one keeps it all in memory.

#include "Platform/Codec/Bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// How captured samples are laid out.
struct SoundFormat {
    double sampleRate = 0;
    int channels = 0;
    bool interleaved = true;
    bool isFloat = true;  // 32-bit float, else signed 16-bit; native byte order

    std::size_t bytesPerFrame() const { return static_cast<std::size_t>(channels) * (isFloat ? 4 : 2); }
    friend bool operator==(const SoundFormat&, const SoundFormat&) = default;
};

// One block of sound as the capture delivered it; without a format when the
// server sent something that cannot be read.
struct SoundBuffer {
    std::optional<SoundFormat> format;
    std::size_t frames = 0;
    Bytes data;
};

// A device as the sound system lists it. A question the device could not
// answer stays empty.
struct AudioDevice {
    std::uint32_t id = 0;
    std::optional<std::string> uid;
    std::optional<std::string> name;
    std::optional<int> outputStreams;
    std::optional<bool> canBeDefault;
};

// A process that uses sound input, as far as the system can tell.
struct AudioProcess {
    std::optional<std::uint32_t> isRunningInput;
    std::optional<std::int32_t> pid;
    std::optional<std::vector<std::uint32_t>> inputDevices;
    std::optional<std::string> bundleID;
};

// Plays 48 kHz stereo into one device.
class PlaybackStream {
public:
    virtual ~PlaybackStream() = default;
    // Connects to the device (again, after it stopped); false when the device
    // or the server refuses.
    virtual bool start() = 0;
    // False before start, after stop, and once the server failed or ended it.
    virtual bool isRunning() = 0;
    virtual void stop() = 0;
    // Frames at 48 kHz the device has played since the stream started; nothing
    // while it has not played any.
    virtual std::optional<std::int64_t> position() = 0;
    // How long a frame written now takes to be heard.
    virtual double latencySeconds() = 0;
    // Queues interleaved stereo float samples; `played` runs once the device
    // has played their last frame (on the sound system's own thread).
    virtual void schedule(std::vector<float> interleaved, std::function<void()> played) = 0;
};

// Delivery of an output's sound while alive; ends when released.
class SoundCapture {
public:
    virtual ~SoundCapture() = default;
    // False once the server ended the recording.
    virtual bool isRunning() = 0;
};

class AudioSystem {
public:
    using SoundHandler = std::function<void(SoundBuffer)>;
    using EndHandler = std::function<void()>;

    virtual ~AudioSystem() = default;

    // Every output device in the system's order; empty when the system does
    // not answer.
    virtual std::vector<AudioDevice> devices() = 0;
    // The device of this UID; nothing when none has it.
    virtual std::optional<std::uint32_t> deviceWithUID(const std::string& uid) = 0;
    virtual std::optional<std::string> deviceUID(std::uint32_t id) = 0;
    virtual std::optional<std::string> deviceName(std::uint32_t id) = 0;
    virtual std::optional<std::uint32_t> defaultOutput() = 0;
    virtual bool setDefaultOutput(std::uint32_t id) = 0;
    // The output for alert sounds; false where the system has none apart.
    virtual bool setSystemOutput(std::uint32_t id) = 0;

    // The processes that use sound input; nothing when the list cannot be read.
    virtual std::optional<std::vector<AudioProcess>> processes() = 0;

    // A stream into the device, not started; nothing when there is no such device.
    virtual std::unique_ptr<PlaybackStream> makePlayback(std::uint32_t device, const std::string& label) = 0;
    // Records what the output device plays (the default output when none is
    // given) at 48 kHz stereo and hands each block to `onSound` on the sound
    // system's thread; `onEnded` runs there once when the system ends the
    // recording (not when the capture is released). Nothing, with the reason
    // in `error`, when it cannot.
    virtual std::unique_ptr<SoundCapture> captureOutput(std::optional<std::uint32_t> device, SoundHandler onSound,
                                                        EndHandler onEnded, std::string& error) = 0;

    // Loads a module of the sound server now ("module-null-sink", its
    // arguments); false with the server's reason when it refuses.
    virtual bool loadModule(const std::string& name, const std::string& arguments, std::string& error) = 0;
};

// The user's sound server through libpulse, connected on first use and again
// after it went away. Honours PULSE_SERVER and the usual runtime folders.
std::shared_ptr<AudioSystem> makeSoundServerAudio();

// Converts captured sound to interleaved float samples at another rate and
// channel count, keeping its state between blocks so that resampling is
// continuous.
class SoundConverter {
public:
    // Nothing for a format it cannot read.
    static std::unique_ptr<SoundConverter> make(const SoundFormat& from, double toRate, int toChannels);
    virtual ~SoundConverter() = default;
    virtual const SoundFormat& from() const = 0;
    // Interleaved output of at most `capacityFrames` frames; empty when
    // nothing came out (or the block does not match the format).
    virtual std::vector<float> convert(const SoundBuffer& buffer, std::size_t capacityFrames) = 0;
};

}  // namespace platform
