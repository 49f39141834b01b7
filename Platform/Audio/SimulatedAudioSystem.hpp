#pragma once

// The sound system in memory: devices, the default output and the processes
// are what the test sets; playback streams keep what they were given and play
// it as the test renders frames; captures deliver what the test plays.

#include "Platform/Audio/Audio.hpp"

#include <map>
#include <mutex>

namespace platform {

class SimulatedAudioSystem final : public AudioSystem, public std::enable_shared_from_this<SimulatedAudioSystem> {
public:
    // What one device was given by playback streams, interleaved stereo.
    struct Played {
        std::vector<float> samples;
        std::int64_t frames = 0;
    };

    static std::shared_ptr<SimulatedAudioSystem> make();

    // Setup and faults.
    void addDevice(const AudioDevice& device);
    void removeDevice(std::uint32_t id);
    void setDefault(std::optional<std::uint32_t> id);  // nothing: the default cannot be read
    void setProcesses(std::optional<std::vector<AudioProcess>> processes);
    bool failSetDefault = false;
    bool failStart = false;
    std::optional<std::uint32_t> systemOutput() const;
    // Moves every running stream into the device on by this many frames.
    void render(std::uint32_t device, std::int64_t frames);
    // Ends every stream into the device and every capture of it, as when a
    // server restarts.
    void endStreams(std::uint32_t device);
    Played played(std::uint32_t device) const;
    // Hands the block to every capture of the device (or of the default
    // output for captures made without a device).
    void play(std::uint32_t device, const SoundBuffer& buffer);
    // The modules loaded so far, "name arguments".
    std::vector<std::string> modules() const;

    std::vector<AudioDevice> devices() override;
    std::optional<std::uint32_t> deviceWithUID(const std::string& uid) override;
    std::optional<std::string> deviceUID(std::uint32_t id) override;
    std::optional<std::string> deviceName(std::uint32_t id) override;
    std::optional<std::uint32_t> defaultOutput() override;
    bool setDefaultOutput(std::uint32_t id) override;
    bool setSystemOutput(std::uint32_t id) override;
    std::optional<std::vector<AudioProcess>> processes() override;
    std::unique_ptr<PlaybackStream> makePlayback(std::uint32_t device, const std::string& label) override;
    std::unique_ptr<SoundCapture> captureOutput(std::optional<std::uint32_t> device, SoundHandler onSound,
                                                EndHandler onEnded, std::string& error) override;
    // A null sink ("sink_name=...", "device.description=...") adds a device.
    bool loadModule(const std::string& name, const std::string& arguments, std::string& error) override;

private:
    class Playback;
    class Capture;
    struct StreamState {
        std::uint32_t device = 0;
        bool running = false;
        std::int64_t position = 0;
        bool hasPlayed = false;
        std::int64_t queuedEnd = 0;  // frames scheduled, as a position
        std::vector<std::pair<std::int64_t, std::function<void()>>> pending;
        std::vector<float> queued;   // samples not played yet
    };
    struct CaptureState {
        std::optional<std::uint32_t> device;
        SoundHandler onSound;
        EndHandler onEnded;
        bool running = true;
    };
    SimulatedAudioSystem() = default;
    const AudioDevice* find(std::uint32_t id) const;

    mutable std::mutex lock_;
    std::vector<AudioDevice> devices_;
    std::optional<std::uint32_t> default_;
    std::optional<std::uint32_t> system_;
    std::optional<std::vector<AudioProcess>> processes_ = std::vector<AudioProcess>{};
    std::vector<std::weak_ptr<StreamState>> streams_;
    std::vector<std::weak_ptr<CaptureState>> captures_;
    std::map<std::uint32_t, Played> played_;
    std::vector<std::string> modules_;
    std::uint32_t nextID_ = 100;
};

}  // namespace platform
