// The sound system on Linux: the user's sound server through libpulse's
// threaded main loop. Every call takes the loop's lock, starts an operation and
// waits for its answer; the server's state changes wake the waits, so a server
// that goes away ends them too, and the next call connects again.

#include "Platform/Audio/Audio.hpp"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

// Marks an ID in processes() that stands for a source and not for an output: source index 5
// becomes 0x80000005.
constexpr std::uint32_t sourceDeviceMark = 0x80000000u;
constexpr std::uint32_t frameBytes = 8;  // stereo float

// A device's ID is its sink's index + 1, so that 0 keeps meaning no device.
std::uint32_t idOf(std::uint32_t sinkIndex) { return sinkIndex + 1; }

// The one sample layout for playing and recording. frameBytes, the 48000 in positionLocked() and
// the SoundFormat that PulseCapture reports all rest on it, so they have to change together.
pa_sample_spec wireSpec() {
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = 48000;
    spec.channels = 2;
    return spec;
}

std::optional<std::string> property(const pa_proplist* list, const char* key) {
    if (!list) return std::nullopt;
    const char* value = pa_proplist_gets(list, key);
    if (!value) return std::nullopt;
    return std::string(value);
}

// A copy of the fields used here, since libpulse's own structure is valid only during the
// callback.
struct Sink {
    std::uint32_t index = 0;
    std::string name;
    std::string description;
    // The name of the source that carries what this sink plays; capturing an output means
    // recording that source.
    std::string monitor;
};

struct Source {
    std::uint32_t index = 0;
    std::string name;
    // Stays PA_INVALID_INDEX for a source that is no sink's monitor.
    std::uint32_t monitorOf = PA_INVALID_INDEX;
    std::optional<std::string> master;  // what a remapped source records
};

class PulseAudio;

// Holds the main loop's lock for a scope. libpulse forbids taking it on the loop's own thread,
// which already holds it during callbacks, so nothing that runs there may call a method that makes
// a Loop.
class Loop {
public:
    explicit Loop(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~Loop() { pa_threaded_mainloop_unlock(loop_); }
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

// Owns the main loop and the one context that the streams share. The streams keep this object
// alive through shared_from_this(), so it must be owned by a shared_ptr. Methods whose names end
// in Locked expect the caller to hold the loop's lock.
class PulseAudio final : public AudioSystem, public std::enable_shared_from_this<PulseAudio> {
public:
    PulseAudio() : loop_(pa_threaded_mainloop_new()) {
        if (loop_ && pa_threaded_mainloop_start(loop_) < 0) {
            pa_threaded_mainloop_free(loop_);
            loop_ = nullptr;
        }
    }
    ~PulseAudio() override {
        if (!loop_) return;
        {
            // The lock is released again before the stop below, which waits for the loop's thread
            // to end; that thread could not finish while the lock is held.
            Loop held(loop_);
            dropContext();
        }
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

    pa_threaded_mainloop* loop() const { return loop_; }

    // Under the loop's lock: a context that is ready, or nothing.
    pa_context* ready() {
        if (!loop_) return nullptr;
        // A context that failed or was closed never becomes ready again, so it is replaced and not
        // waited for.
        if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY) return context_;
        dropContext();
        pa_proplist* properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Tessary Host");
        context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "Tessary Host", properties);
        pa_proplist_free(properties);
        if (!context_) return nullptr;
        pa_context_set_state_callback(context_, &PulseAudio::stateChanged, this);
        // Only a server that already runs is used; without the flag libpulse may start one itself.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            dropContext();
            return nullptr;
        }
        // Each state change signals the loop, so every wait ends in a new look at the state. The
        // wait gives up the lock while it sleeps, which lets the loop's thread carry the
        // connection forward.
        for (;;) {
            const auto state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) return context_;
            if (!PA_CONTEXT_IS_GOOD(state)) {
                dropContext();
                return nullptr;
            }
            pa_threaded_mainloop_wait(loop_);
        }
    }

    // Under the loop's lock: waits for the operation's end (or the server's).
    void await(pa_operation* operation) {
        // A null operation was never started, and the caller's preset answer stands. Otherwise
        // this may return only once the operation has ended, done or cancelled, because its
        // callback writes into a Call on the caller's stack.
        if (!operation) return;
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
        pa_operation_unref(operation);
    }
    // The 0 means that the loop's thread does not wait for the woken one, so callbacks store their
    // answer before signalling. Signalling inside a callback is not too early: the waiter gets the
    // lock back only after the loop's thread lets go of it.
    void signal() { pa_threaded_mainloop_signal(loop_, 0); }

    std::vector<Sink> sinks() {
        Loop held(loop_);
        return sinksLocked();
    }

    // Under the loop's lock: every entry of one of the server's lists, each
    // made into an Item by `convert`.
    template <typename Item, typename Info>
    std::vector<Item> listLocked(pa_operation* (*start)(pa_context*, void (*)(pa_context*, const Info*, int, void*), void*),
                                 Item (*convert)(const Info&)) {
        // Without a connection the list comes back empty, just as it does when the server has no
        // entries.
        std::vector<Item> out;
        pa_context* context = ready();
        if (!context) return out;
        // libpulse takes a plain function pointer, which a capturing lambda cannot become. What
        // the callback needs therefore travels through its data pointer to this struct, which
        // lives until await() has returned. The other queries follow the same pattern.
        struct Call {
            PulseAudio* self;
            std::vector<Item>* out;
            Item (*convert)(const Info&);
        } call{this, &out, convert};
        await(start(
            context,
            [](pa_context*, const Info* info, int eol, void* data) {
                auto* call = static_cast<Call*>(data);
                // eol is 0 for an entry, positive at the end of the list and negative on an error;
                // info may be read only when it is 0. An error ends the list with the entries
                // received so far.
                if (eol) {
                    call->self->signal();
                    return;
                }
                call->out->push_back(call->convert(*info));
            },
            &call));
        return out;
    }

    std::vector<Sink> sinksLocked() {
        return listLocked<Sink, pa_sink_info>(&pa_context_get_sink_info_list, [](const pa_sink_info& info) {
            return Sink{info.index, info.name ? info.name : "", info.description ? info.description : "",
                        info.monitor_source_name ? info.monitor_source_name : ""};
        });
    }

    std::vector<Source> sourcesLocked() {
        return listLocked<Source, pa_source_info>(&pa_context_get_source_info_list, [](const pa_source_info& info) {
            return Source{info.index, info.name ? info.name : "", info.monitor_of_sink,
                          property(info.proplist, "device.master_device")};
        });
    }

    // Asks the server anew each time. ID 0 finds nothing, since the sink with index 0 has ID 1.
    std::optional<Sink> sink(std::uint32_t id) {
        for (auto& sink : sinks())
            if (idOf(sink.index) == id) return sink;
        return std::nullopt;
    }

    std::vector<AudioDevice> devices() override {
        std::vector<AudioDevice> out;
        // Each sink counts as one output stream that may be the default. Its name serves as the
        // UID, as it is also the handle by which the server is asked for it.
        for (const auto& sink : sinks()) out.push_back(AudioDevice{idOf(sink.index), sink.name, sink.description, 1, true});
        return out;
    }

    std::optional<std::uint32_t> deviceWithUID(const std::string& uid) override {
        for (const auto& sink : sinks())
            if (sink.name == uid) return idOf(sink.index);
        return std::nullopt;
    }
    std::optional<std::string> deviceUID(std::uint32_t id) override {
        auto found = sink(id);
        return found ? std::optional(found->name) : std::nullopt;
    }
    std::optional<std::string> deviceName(std::uint32_t id) override {
        auto found = sink(id);
        return found ? std::optional(found->description) : std::nullopt;
    }

    std::optional<std::string> defaultSinkName() {
        Loop held(loop_);
        pa_context* context = ready();
        if (!context) return std::nullopt;
        struct Call {
            PulseAudio* self;
            std::optional<std::string> name;
        } call{this, std::nullopt};
        await(pa_context_get_server_info(
            context,
            [](pa_context*, const pa_server_info* info, void* data) {
                auto* call = static_cast<Call*>(data);
                // info is null when the query failed, which leaves the name empty; the signal is
                // needed either way to wake await().
                if (info && info->default_sink_name) call->name = info->default_sink_name;
                call->self->signal();
            },
            &call));
        return call.name;
    }

    std::optional<std::uint32_t> defaultOutput() override {
        // Two questions in turn, the name and then its ID; a sink removed between them gives
        // nothing.
        const auto name = defaultSinkName();
        if (!name) return std::nullopt;
        return deviceWithUID(*name);
    }

    bool setDefaultOutput(std::uint32_t id) override {
        // Looked up before the lock is taken here: sink() takes it too and waits under it, and a
        // wait with the lock held twice would release it only once and keep the loop's thread out.
        const auto found = sink(id);
        if (!found) return false;
        Loop held(loop_);
        pa_context* context = ready();
        if (!context) return false;
        struct Call {
            PulseAudio* self;
            bool ok = false;
        } call{this};
        await(pa_context_set_default_sink(
            context, found->name.c_str(),
            [](pa_context*, int success, void* data) {
                auto* call = static_cast<Call*>(data);
                call->ok = success != 0;
                call->self->signal();
            },
            &call));
        return call.ok;
    }

    // Alert sounds play on the default output here; there is no output apart.
    bool setSystemOutput(std::uint32_t) override { return false; }

    std::optional<std::vector<AudioProcess>> processes() override {
        Loop held(loop_);
        pa_context* context = ready();
        if (!context) return std::nullopt;
        // The lock is held already, hence the Locked forms.
        const auto sinks = sinksLocked();
        const auto sources = sourcesLocked();
        struct Output {
            std::uint32_t client;
            std::uint32_t source;
            bool corked;
            std::optional<std::string> pid, binary;
        };
        struct Call {
            PulseAudio* self;
            std::vector<Output> outputs;
            bool failed = false;
        } call{this, {}};
        await(pa_context_get_source_output_info_list(
            context,
            [](pa_context* c, const pa_source_output_info* info, int eol, void* data) {
                auto* call = static_cast<Call*>(data);
                if (eol) {
                    if (eol < 0 || pa_context_errno(c) != PA_OK) call->failed = eol < 0;
                    call->self->signal();
                    return;
                }
                call->outputs.push_back(Output{info->client, info->source, info->corked != 0,
                                               property(info->proplist, PA_PROP_APPLICATION_PROCESS_ID),
                                               property(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY)});
            },
            &call));
        // An empty list would claim that no process records, so a failure gives nothing instead.
        if (call.failed || !ready()) return std::nullopt;

        // Which output device each source carries the sound of.
        auto deviceOf = [&](std::uint32_t sourceIndex) -> std::uint32_t {
            // A monitor leads to its own sink, and a remapped source to the sink whose monitor is
            // its master, one step deep. Other sources, such as a microphone, get a marked ID. For
            // the sink with index 3, its monitor gives 4 and so does a remap of that monitor; a
            // microphone with source index 7 gives 0x80000007.
            for (const auto& source : sources) {
                if (source.index != sourceIndex) continue;
                if (source.monitorOf != PA_INVALID_INDEX) return idOf(source.monitorOf);
                if (source.master)
                    for (const auto& sink : sinks)
                        if (sink.monitor == *source.master) return idOf(sink.index);
            }
            return sourceDeviceMark | sourceIndex;
        };

        // One process a client; streams the server made itself (a remapped
        // source reading its master) belong to no client and are no process.
        std::map<std::uint32_t, AudioProcess> byClient;
        // Keeps the clients in the order the server listed them, which the map, sorted by client
        // index, would lose.
        std::vector<std::uint32_t> order;
        for (const auto& output : call.outputs) {
            if (output.client == PA_INVALID_INDEX) continue;
            // A client already seen keeps its entry, so two recordings by one client make one
            // process with two devices, its PID and binary taken from the first.
            auto [it, fresh] = byClient.try_emplace(output.client);
            AudioProcess& process = it->second;
            if (fresh) {
                order.push_back(output.client);
                process.isRunningInput = 0;
                process.inputDevices = std::vector<std::uint32_t>{};
                if (output.pid) {
                    // The PID is text from the stream's properties. If it is no number, or too
                    // large for one, std::stol throws and pid stays empty.
                    try {
                        process.pid = static_cast<std::int32_t>(std::stol(*output.pid));
                    } catch (const std::exception&) {
                    }
                }
                process.bundleID = output.binary;
            }
            // One stream that is not corked, that is not paused, marks the process as recording. A
            // corked stream still adds its device: corked on device 4 and running on device 5
            // gives 1 and both devices.
            if (!output.corked) process.isRunningInput = 1;
            process.inputDevices->push_back(deviceOf(output.source));
        }
        std::vector<AudioProcess> out;
        for (auto client : order) out.push_back(byClient[client]);
        return out;
    }

    std::unique_ptr<PlaybackStream> makePlayback(std::uint32_t device, const std::string& label) override;
    std::unique_ptr<SoundCapture> captureOutput(std::optional<std::uint32_t> device, SoundHandler onSound,
                                                EndHandler onEnded, std::string& error) override;

    bool loadModule(const std::string& name, const std::string& arguments, std::string& error) override {
        Loop held(loop_);
        pa_context* context = ready();
        if (!context) {
            error = "the sound server does not answer";
            return false;
        }
        struct Call {
            PulseAudio* self;
            std::uint32_t index = PA_INVALID_INDEX;
        } call{this};
        await(pa_context_load_module(
            context, name.c_str(), arguments.c_str(),
            [](pa_context*, std::uint32_t index, void* data) {
                auto* call = static_cast<Call*>(data);
                call->index = index;
                call->self->signal();
            },
            &call));
        // The preset value is also libpulse's answer for a refused module, so a request that was
        // never started or was cancelled counts as refused too.
        if (call.index == PA_INVALID_INDEX) {
            error = pa_strerror(pa_context_errno(context));
            return false;
        }
        return true;
    }

private:
    static void stateChanged(pa_context*, void* data) { static_cast<PulseAudio*>(data)->signal(); }

    // Needs the loop's lock. The callback is taken off first, because disconnecting changes the
    // state and would call it. Streams made on this context end with it.
    void dropContext() {
        if (!context_) return;
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }

    pa_threaded_mainloop* loop_;
    pa_context* context_ = nullptr;
};

// Plays into one sink and keeps a queue of callbacks that wait for their frames. schedule() enters
// each block with the total of frames written up to its end; position() and the server's timing
// updates compare those totals with the place reached and run what is due. The sink is held by
// name, so start() can find it again on a new connection.
class PulsePlayback final : public PlaybackStream {
public:
    PulsePlayback(std::shared_ptr<PulseAudio> system, std::string sink, std::string label)
        : system_(std::move(system)), sink_(std::move(sink)), label_(std::move(label)) {}
    ~PulsePlayback() override { stop(); }

    bool start() override {
        Loop held(system_->loop());
        // A second start leaves a running stream and its queue alone; one in another state is
        // dropped and made anew.
        if (stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY) return true;
        dropStream();
        pa_context* context = system_->ready();
        if (!context) return false;
        const auto spec = wireSpec();
        pa_proplist* properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_MEDIA_NAME, label_.c_str());
        pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "phone");
        stream_ = pa_stream_new_with_proplist(context, label_.c_str(), &spec, nullptr, properties);
        pa_proplist_free(properties);
        if (!stream_) return false;
        pa_stream_set_state_callback(stream_, &PulsePlayback::changed, this);
        pa_stream_set_latency_update_callback(stream_, &PulsePlayback::timingChanged, this);
        // Playing starts once three packets wait and waits again after running
        // dry: a stream that ran dry on every packet would make the server take
        // back what it had mixed, and nothing would reach the device's monitor.
        pa_buffer_attr attributes{};
        // The largest unsigned value leaves a field to the server. The other sizes are in bytes:
        // 1920 frames are 40 ms at 48 kHz and 15360 bytes, and 240 frames are 5 ms.
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        attributes.tlength = 1920 * frameBytes;
        attributes.prebuf = 1920 * frameBytes;
        attributes.minreq = 240 * frameBytes;
        attributes.fragsize = static_cast<std::uint32_t>(-1);
        // Automatic updates are what makes timingChanged() run regularly, and interpolation lets
        // the stream's time advance between them. PA_STREAM_DONT_MOVE keeps the stream on the sink
        // it was made for.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                                          PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_playback(stream_, sink_.c_str(), &attributes, flags, nullptr, nullptr) < 0) {
            dropStream();
            return false;
        }
        for (;;) {
            const auto state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(state)) {
                dropStream();
                return false;
            }
            pa_threaded_mainloop_wait(system_->loop());
        }
        // The new stream's clock begins at zero, so the count of written frames must as well; an
        // old total would hold callbacks back.
        written_ = 0;
        pending_.clear();
        return true;
    }

    bool isRunning() override {
        Loop held(system_->loop());
        return stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY;
    }

    void stop() override {
        Loop held(system_->loop());
        dropStream();
    }

    std::optional<std::int64_t> position() override {
        // Due callbacks are collected under the lock and run after its release, so from here they
        // may use this stream again. Those run by timingChanged() may not, as the lock is held
        // there.
        std::vector<std::function<void()>> done;
        std::optional<std::int64_t> frames;
        {
            Loop held(system_->loop());
            frames = positionLocked();
            done = reached(frames);
        }
        for (auto& callback : done) callback();
        return frames;
    }

    double latencySeconds() override {
        Loop held(system_->loop());
        if (!stream_) return 0;
        pa_usec_t latency = 0;
        int negative = 0;
        // 0 also stands for a latency that is not known yet.
        if (pa_stream_get_latency(stream_, &latency, &negative) < 0 || negative) return 0;
        return static_cast<double>(latency) / 1e6;
    }

    void schedule(std::vector<float> interleaved, std::function<void()> played) override {
        Loop held(system_->loop());
        // A block that cannot be queued is dropped along with its callback, so `played` does not
        // run for it.
        if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return;
        const std::size_t bytes = interleaved.size() * sizeof(float);
        // Without a free function libpulse copies the samples, so the vector may end with this
        // call.
        if (pa_stream_write(stream_, interleaved.data(), bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
        written_ += static_cast<std::int64_t>(bytes / frameBytes);
        // Two blocks of 960 frames are entered at 960 and 1920. At position 1000 the first is due
        // and the second waits.
        pending_.emplace_back(written_, std::move(played));
    }

private:
    static void changed(pa_stream*, void* data) { static_cast<PulsePlayback*>(data)->system_->signal(); }
    // Runs on the loop's thread, which already holds its lock.
    static void timingChanged(pa_stream*, void* data) {
        auto* self = static_cast<PulsePlayback*>(data);
        for (auto& callback : self->reached(self->positionLocked())) callback();
    }

    std::optional<std::int64_t> positionLocked() {
        if (!stream_) return std::nullopt;
        const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
        if (!timing) return std::nullopt;
        pa_usec_t played = 0;
        // A time of 0 means that nothing has played yet; no position is given and no callback
        // becomes due.
        if (pa_stream_get_time(stream_, &played) < 0 || played == 0) return std::nullopt;
        // Where the server reads our buffer: what was heard plus what the device
        // holds, so that the waiting time is what this stream still queues.
        const pa_usec_t read = played + timing->sink_usec;
        // Multiplied before dividing, so that no fraction is lost early: 20000 microseconds give
        // 960 frames.
        return static_cast<std::int64_t>(read * 48000 / 1000000);
    }

    // Takes the due callbacks off the queue in the order they were scheduled. The totals never
    // fall, so the first one still ahead ends the search. Each entry is removed before its
    // callback runs, so none is handed out twice.
    std::vector<std::function<void()>> reached(std::optional<std::int64_t> position) {
        std::vector<std::function<void()>> done;
        if (!position) return done;
        while (!pending_.empty() && pending_.front().first <= *position) {
            if (pending_.front().second) done.push_back(std::move(pending_.front().second));
            pending_.erase(pending_.begin());
        }
        return done;
    }

    // Needs the loop's lock. libpulse holds a bare pointer to this object, so its callbacks are
    // taken off before the stream goes. Callbacks still waiting for their frames are discarded
    // without being run.
    void dropStream() {
        if (!stream_) return;
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_latency_update_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
        pending_.clear();
    }

    std::shared_ptr<PulseAudio> system_;
    std::string sink_;
    std::string label_;
    pa_stream* stream_ = nullptr;
    // Frames accepted since start(), on the same scale as positionLocked().
    std::int64_t written_ = 0;
    // The total of written frames at the end of a block, with the callback to run there.
    std::vector<std::pair<std::int64_t, std::function<void()>>> pending_;
};

// Records one monitor source from connect() until it is destroyed. Both handlers run on the loop's
// thread with its lock held, so they must not release the capture or call anything that takes that
// lock.
class PulseCapture final : public SoundCapture {
public:
    PulseCapture(std::shared_ptr<PulseAudio> system, AudioSystem::SoundHandler onSound, AudioSystem::EndHandler onEnded)
        : system_(std::move(system)), onSound_(std::move(onSound)), onEnded_(std::move(onEnded)) {}
    ~PulseCapture() override {
        Loop held(system_->loop());
        if (!stream_) return;
        // With the lock held no callback is running, and once these are cleared none can start, so
        // the handlers are not called for a capture that is gone.
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
    }

    // Under the loop's lock.
    bool connect(pa_context* context, const std::string& monitor, std::string& error) {
        const auto spec = wireSpec();
        stream_ = pa_stream_new(context, "Tessary Host sound", &spec, nullptr);
        if (!stream_) {
            error = pa_strerror(pa_context_errno(context));
            return false;
        }
        pa_stream_set_state_callback(stream_, &PulseCapture::changed, this);
        pa_stream_set_read_callback(stream_, &PulseCapture::readable, this);
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        // Asks for blocks of 960 frames, which are 20 ms or 7680 bytes. It is a wish, and
        // readable() takes whatever length arrives.
        attributes.fragsize = 960 * frameBytes;
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        // On failure the stream stays in stream_ and is released by the destructor when
        // captureOutput() gives up the capture.
        if (pa_stream_connect_record(stream_, monitor.c_str(), &attributes, flags) < 0) {
            error = pa_strerror(pa_context_errno(context));
            return false;
        }
        for (;;) {
            const auto state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY) return true;
            if (!PA_STREAM_IS_GOOD(state)) {
                error = pa_strerror(pa_context_errno(context));
                return false;
            }
            pa_threaded_mainloop_wait(system_->loop());
        }
    }

    bool isRunning() override {
        Loop held(system_->loop());
        return stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY;
    }

private:
    static void changed(pa_stream* stream, void* data) {
        auto* self = static_cast<PulseCapture*>(data);
        self->system_->signal();
        // Only a recording that was running ends; one that never started is
        // reported by connect().
        const auto state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY) self->wasReady_ = true;
        // The handler is swapped out before it runs, so a further state change finds none and it
        // runs at most once.
        if (self->wasReady_ && !PA_STREAM_IS_GOOD(state) && self->onEnded_) std::exchange(self->onEnded_, nullptr)();
    }
    static void readable(pa_stream* stream, std::size_t, void* data) {
        auto* self = static_cast<PulseCapture*>(data);
        const void* bytes = nullptr;
        std::size_t length = 0;
        while (pa_stream_readable_size(stream) > 0) {
            // Length 0 means an empty buffer, for which pa_stream_drop() must not be called. A
            // hole has a length but no bytes, and has to be dropped like sound.
            if (pa_stream_peek(stream, &bytes, &length) < 0 || length == 0) return;
            SoundBuffer buffer;
            buffer.format = SoundFormat{48000, 2, true, true};
            buffer.frames = length / frameBytes;
            if (bytes) {
                const auto* begin = static_cast<const std::uint8_t*>(bytes);
                buffer.data.assign(begin, begin + buffer.frames * frameBytes);
            } else {
                buffer.data.assign(buffer.frames * frameBytes, 0);  // a hole is silence
            }
            // The peeked memory belongs to libpulse and is invalid after this, hence the copy
            // above.
            pa_stream_drop(stream);
            if (buffer.frames > 0) self->onSound_(std::move(buffer));
        }
    }

    std::shared_ptr<PulseAudio> system_;
    AudioSystem::SoundHandler onSound_;
    AudioSystem::EndHandler onEnded_;
    bool wasReady_ = false;
    pa_stream* stream_ = nullptr;
};

std::unique_ptr<PlaybackStream> PulseAudio::makePlayback(std::uint32_t device, const std::string& label) {
    // Only finds the sink's name; nothing connects before start().
    const auto found = sink(device);
    if (!found) return nullptr;
    return std::make_unique<PulsePlayback>(shared_from_this(), found->name, label);
}

std::unique_ptr<SoundCapture> PulseAudio::captureOutput(std::optional<std::uint32_t> device, SoundHandler onSound,
                                                        EndHandler onEnded, std::string& error) {
    std::string monitor;
    if (device) {
        const auto found = sink(*device);
        if (!found) {
            error = "no such output";
            return nullptr;
        }
        monitor = found->monitor;
    } else {
        const auto name = defaultSinkName();
        if (!name) {
            error = "the sound server does not answer";
            return nullptr;
        }
        // A default sink that was removed since its name was read matches nothing and leaves
        // monitor empty.
        for (const auto& sink : sinks())
            if (sink.name == *name) monitor = sink.monitor;
        if (monitor.empty()) {
            error = "the default output is unknown";
            return nullptr;
        }
    }
    auto capture = std::make_unique<PulseCapture>(shared_from_this(), std::move(onSound), std::move(onEnded));
    // Taken only now, because the lookups above take the lock themselves.
    Loop held(loop_);
    pa_context* context = ready();
    if (!context) {
        error = "the sound server does not answer";
        return nullptr;
    }
    if (!capture->connect(context, monitor, error)) return nullptr;
    return capture;
}

}  // namespace

// No connection is made yet; the first call that needs the server does that. The shared_ptr is
// required by shared_from_this().
std::shared_ptr<AudioSystem> makeSoundServerAudio() { return std::make_shared<PulseAudio>(); }

}  // namespace platform
