/*
 * Models an audio system in memory, with time moving only when render() is called. Playback and
 * Capture objects own their state through shared pointers, while the system keeps weak pointers to
 * it and so reaches only those still in use. Samples go from schedule() into a stream's queue, and
 * render() moves them into the per-device record that played() returns. In the other direction,
 * play() hands a buffer to the matching captures. One mutex guards the state they share, and
 * callbacks are gathered under it but run after its release.
 */
#include "Platform/Audio/SimulatedAudioSystem.hpp"

#include <algorithm>
#include <sstream>

namespace platform {

namespace {

// The value of `key=` in a module's arguments, quotes taken off.
std::optional<std::string> argument(const std::string& arguments, const std::string& key) {
    // Needs the key followed directly by an equals sign. A missing key gives nothing, while a key
    // with no value gives an empty string.
    const auto at = arguments.find(key + "=");
    if (at == std::string::npos) return std::nullopt;
    std::string value;
    // Holds the quote character now open, or 0 outside quotes. Inside quotes, spaces and the other
    // kind of quote are kept as text: sink_properties=device.description="My Sink" yields
    // device.description=My Sink.
    char quote = 0;
    for (std::size_t i = at + key.size() + 1; i < arguments.size(); ++i) {
        const char c = arguments[i];
        if (quote) {
            if (c == quote) quote = 0;
            else value += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == ' ') {
            break;
        } else {
            value += c;
        }
    }
    return value;
}

}  // namespace

// A stream that is stopped until start() succeeds. It shares its StreamState with the system,
// which advances it in render() and may stop it in endStreams().
class SimulatedAudioSystem::Playback final : public PlaybackStream {
public:
    Playback(std::shared_ptr<SimulatedAudioSystem> system, std::uint32_t device)
        : system_(std::move(system)), state_(std::make_shared<StreamState>()) {
        state_->device = device;
    }
    ~Playback() override { stop(); }

    bool start() override {
        std::lock_guard guard(system_->lock_);
        if (state_->running) return true;
        // The device is looked up again here because it may have been removed since makePlayback()
        // checked it.
        if (system_->failStart || !system_->find(state_->device)) return false;
        state_->running = true;
        // A restart begins again at position 0. Samples and callbacks left from an earlier run are
        // dropped, and those callbacks are never called.
        state_->position = 0;
        state_->hasPlayed = false;
        state_->queuedEnd = 0;
        state_->queued.clear();
        state_->pending.clear();
        // Registers the state once only. A second entry after a restart would make render()
        // advance the stream twice per call.
        if (!registered_) system_->streams_.push_back(state_);
        registered_ = true;
        return true;
    }
    bool isRunning() override {
        std::lock_guard guard(system_->lock_);
        return state_->running;
    }
    void stop() override {
        std::lock_guard guard(system_->lock_);
        state_->running = false;
    }
    std::optional<std::int64_t> position() override {
        std::lock_guard guard(system_->lock_);
        // There is no position until the first render() after a start, even though the stream is
        // already running.
        if (!state_->running || !state_->hasPlayed) return std::nullopt;
        return state_->position;
    }
    double latencySeconds() override { return 0.01; }
    void schedule(std::vector<float> interleaved, std::function<void()> played) override {
        std::lock_guard guard(system_->lock_);
        // On a stopped stream the samples are discarded and the callback is never called.
        if (!state_->running) return;
        const auto frames = static_cast<std::int64_t>(interleaved.size() / 2);
        // The block ends after what is already queued, or after the current position if the queue
        // has run dry. With queuedEnd 100 and position 480, a block of 240 frames ends at 720, not
        // 340, so its callback waits for those frames to be rendered.
        state_->queuedEnd = std::max(state_->queuedEnd, state_->position) + frames;
        state_->queued.insert(state_->queued.end(), interleaved.begin(), interleaved.end());
        state_->pending.emplace_back(state_->queuedEnd, std::move(played));
    }

private:
    std::shared_ptr<SimulatedAudioSystem> system_;
    std::shared_ptr<StreamState> state_;
    bool registered_ = false;
};

class SimulatedAudioSystem::Capture final : public SoundCapture {
public:
    Capture(std::shared_ptr<SimulatedAudioSystem> system, std::shared_ptr<CaptureState> state)
        : system_(std::move(system)), state_(std::move(state)) {}
    bool isRunning() override {
        std::lock_guard guard(system_->lock_);
        return state_->running;
    }

private:
    std::shared_ptr<SimulatedAudioSystem> system_;
    std::shared_ptr<CaptureState> state_;
};

std::shared_ptr<SimulatedAudioSystem> SimulatedAudioSystem::make() {
    // The constructor is private, so std::make_shared cannot be used. The object must be held by a
    // shared_ptr because shared_from_this() is called when streams and captures are made.
    return std::shared_ptr<SimulatedAudioSystem>(new SimulatedAudioSystem());
}

// The caller must hold lock_ and keep it while using the pointer, since a change to devices_ can
// invalidate it.
const AudioDevice* SimulatedAudioSystem::find(std::uint32_t id) const {
    for (const auto& device : devices_)
        if (device.id == id) return &device;
    return nullptr;
}

void SimulatedAudioSystem::addDevice(const AudioDevice& device) {
    std::lock_guard guard(lock_);
    devices_.push_back(device);
}

void SimulatedAudioSystem::removeDevice(std::uint32_t id) {
    {
        // The lock ends with this block because endStreams() takes it again and std::mutex is not
        // recursive.
        std::lock_guard guard(lock_);
        std::erase_if(devices_, [id](const AudioDevice& device) { return device.id == id; });
        if (default_ == id) default_.reset();
    }
    endStreams(id);
}

void SimulatedAudioSystem::setDefault(std::optional<std::uint32_t> id) {
    std::lock_guard guard(lock_);
    default_ = id;
}

void SimulatedAudioSystem::setProcesses(std::optional<std::vector<AudioProcess>> processes) {
    std::lock_guard guard(lock_);
    processes_ = std::move(processes);
}

std::optional<std::uint32_t> SimulatedAudioSystem::systemOutput() const {
    std::lock_guard guard(lock_);
    return system_;
}

void SimulatedAudioSystem::render(std::uint32_t device, std::int64_t frames) {
    std::vector<std::function<void()>> done;
    {
        std::lock_guard guard(lock_);
        for (const auto& weak : streams_) {
            auto stream = weak.lock();
            if (!stream || !stream->running || stream->device != device) continue;
            // The position advances by the full amount even when fewer samples are queued, as a
            // device clock would. With 300 frames queued, rendering 480 moves the position by 480
            // but adds only 300 to played.frames.
            stream->position += frames;
            stream->hasPlayed = true;
            auto& played = played_[device];
            // Two samples per frame, as the data is interleaved stereo.
            const auto take = std::min<std::size_t>(stream->queued.size(), static_cast<std::size_t>(frames) * 2);
            played.samples.insert(played.samples.end(), stream->queued.begin(),
                                  stream->queued.begin() + static_cast<std::ptrdiff_t>(take));
            stream->queued.erase(stream->queued.begin(), stream->queued.begin() + static_cast<std::ptrdiff_t>(take));
            played.frames += static_cast<std::int64_t>(take / 2);
            auto& pending = stream->pending;
            // Moves the entries whose end has been reached to the back. An entry ending at 480 is
            // due once the position is exactly 480.
            auto reached = std::partition(pending.begin(), pending.end(),
                                          [&](const auto& entry) { return entry.first > stream->position; });
            for (auto it = reached; it != pending.end(); ++it) done.push_back(std::move(it->second));
            pending.erase(reached, pending.end());
        }
    }
    // Run without the lock, so a callback can call schedule() or stop() without deadlocking.
    for (auto& callback : done)
        if (callback) callback();
}

void SimulatedAudioSystem::endStreams(std::uint32_t device) {
    std::vector<EndHandler> ended;
    {
        std::lock_guard guard(lock_);
        for (const auto& weak : streams_)
            if (auto stream = weak.lock(); stream && stream->device == device) stream->running = false;
        for (const auto& weak : captures_) {
            auto capture = weak.lock();
            // A capture made without a device is matched against the default output of this
            // moment. With default 7, endStreams(7) ends it along with captures made for 7.
            if (!capture || !capture->running || capture->device.value_or(default_.value_or(0)) != device) continue;
            capture->running = false;
            if (capture->onEnded) ended.push_back(capture->onEnded);
        }
    }
    for (auto& handler : ended) handler();
}

SimulatedAudioSystem::Played SimulatedAudioSystem::played(std::uint32_t device) const {
    std::lock_guard guard(lock_);
    const auto it = played_.find(device);
    // A device that has rendered nothing gives an empty record, and asking does not create an
    // entry.
    return it == played_.end() ? Played{} : it->second;
}

void SimulatedAudioSystem::play(std::uint32_t device, const SoundBuffer& buffer) {
    // Handlers are copied under the lock and called after it, so they may call back into the
    // system and remain callable if their capture is destroyed meanwhile.
    std::vector<SoundHandler> handlers;
    {
        std::lock_guard guard(lock_);
        for (const auto& weak : captures_) {
            auto capture = weak.lock();
            if (capture && capture->running && capture->device.value_or(default_.value_or(0)) == device)
                handlers.push_back(capture->onSound);
        }
    }
    for (auto& handler : handlers) handler(buffer);
}

std::vector<std::string> SimulatedAudioSystem::modules() const {
    std::lock_guard guard(lock_);
    return modules_;
}

std::vector<AudioDevice> SimulatedAudioSystem::devices() {
    std::lock_guard guard(lock_);
    return devices_;
}

std::optional<std::uint32_t> SimulatedAudioSystem::deviceWithUID(const std::string& uid) {
    std::lock_guard guard(lock_);
    for (const auto& device : devices_)
        if (device.uid == uid) return device.id;
    return std::nullopt;
}

std::optional<std::string> SimulatedAudioSystem::deviceUID(std::uint32_t id) {
    std::lock_guard guard(lock_);
    const auto* device = find(id);
    // Nothing means either an unknown id or a device that has no UID of its own.
    return device ? device->uid : std::nullopt;
}

std::optional<std::string> SimulatedAudioSystem::deviceName(std::uint32_t id) {
    std::lock_guard guard(lock_);
    const auto* device = find(id);
    return device ? device->name : std::nullopt;
}

std::optional<std::uint32_t> SimulatedAudioSystem::defaultOutput() {
    std::lock_guard guard(lock_);
    return default_;
}

bool SimulatedAudioSystem::setDefaultOutput(std::uint32_t id) {
    std::lock_guard guard(lock_);
    // Unlike setDefault(), this refuses an id that is not in the device list and leaves the old
    // default in place.
    if (failSetDefault || !find(id)) return false;
    default_ = id;
    return true;
}

bool SimulatedAudioSystem::setSystemOutput(std::uint32_t id) {
    std::lock_guard guard(lock_);
    if (!find(id)) return false;
    system_ = id;
    return true;
}

std::optional<std::vector<AudioProcess>> SimulatedAudioSystem::processes() {
    std::lock_guard guard(lock_);
    return processes_;
}

std::unique_ptr<PlaybackStream> SimulatedAudioSystem::makePlayback(std::uint32_t device, const std::string&) {
    {
        std::lock_guard guard(lock_);
        if (!find(device)) return nullptr;
    }
    return std::make_unique<Playback>(shared_from_this(), device);
}

std::unique_ptr<SoundCapture> SimulatedAudioSystem::captureOutput(std::optional<std::uint32_t> device,
                                                                  SoundHandler onSound, EndHandler onEnded,
                                                                  std::string& error) {
    std::lock_guard guard(lock_);
    if (device && !find(*device)) {
        error = "no such device";
        return nullptr;
    }
    // A default must exist when the capture is made, but its id is not stored, so the capture
    // follows later changes of default.
    if (!device && !default_) {
        error = "no default output";
        return nullptr;
    }
    auto state = std::make_shared<CaptureState>(CaptureState{device, std::move(onSound), std::move(onEnded), true});
    // Only a weak pointer is kept here. The returned Capture holds the owning one, so destroying
    // it ends delivery.
    captures_.push_back(state);
    return std::make_unique<Capture>(shared_from_this(), std::move(state));
}

bool SimulatedAudioSystem::loadModule(const std::string& name, const std::string& arguments, std::string& error) {
    std::lock_guard guard(lock_);
    // Recorded before any check, so a load that fails below is listed too.
    modules_.push_back(name + " " + arguments);
    // Other modules succeed without adding a device.
    if (name != "module-null-sink") return true;
    const auto sinkName = argument(arguments, "sink_name");
    if (!sinkName) {
        error = "Module initialization failed";
        return false;
    }
    std::string description = *sinkName;
    if (const auto properties = argument(arguments, "sink_properties")) {
        // The prefix is 19 characters long, and everything after it in the value becomes the
        // description. Without it, the sink name serves as the description.
        if (const auto at = properties->find("device.description="); at != std::string::npos)
            description = properties->substr(at + 19);
    }
    // The sink name becomes the UID that deviceWithUID() finds. Ids count up from 100, so the
    // first sink gets 100 and the next 101.
    devices_.push_back(AudioDevice{nextID_++, *sinkName, description, 1, true});
    return true;
}

}  // namespace platform
