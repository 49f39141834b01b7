#pragma once

// A stand-in for the system's audio server: it loads the driver's shared object,
// makes and initialises the driver, finds its devices only through properties,
// and runs IO cycles on threads of its own.

#include "tests/microphone/support/PlugInClient.hpp"
#include "tests/microphone/support/RecordingHost.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tessary_microphone::testing {

class AudioServer {
public:
    struct Device {
        ObjectID id = 0;
        std::string uid;
        std::string name;
        std::vector<ObjectID> inputStreams;
        std::vector<ObjectID> outputStreams;
        std::uint32_t zeroTimeStampPeriod = 0;
        double sampleRate = 0;
    };

    // Empty, with `error` set, when any step of loading fails.
    static std::unique_ptr<AudioServer> load(const std::string& path, std::string& error);
    ~AudioServer();
    AudioServer(const AudioServer&) = delete;
    AudioServer& operator=(const AudioServer&) = delete;

    const PlugInClient& driver() const { return *driver_; }
    const RecordingHost& host() const { return host_; }
    const std::vector<Device>& devices() const { return devices_; }
    const Device* device(std::string_view uid) const;

    Status startIO(ObjectID device, std::uint32_t client) const;
    Status stopIO(ObjectID device, std::uint32_t client) const;

private:
    AudioServer() = default;
    bool discover(std::string& error);

    void* library_ = nullptr;
    RecordingHost host_;
    std::optional<PlugInClient> driver_;
    std::vector<Device> devices_;
};

// One client's part in a device's IO cycles. A writer fills the frames that
// play from `sampleTime` on; a reader gets the frames recorded from it.
struct IOClient {
    std::uint32_t clientID = 0;
    ObjectID stream = 0;
    IOOperationID operation = 0;
    std::function<void(std::int64_t sampleTime, std::span<float> frames)> handle;
};

struct CycleOptions {
    std::uint32_t bufferFrames = 512;
    std::uint64_t cycles = 0;
    // The sample time of the first cycle; the device's zero time stamp if unset.
    std::optional<std::int64_t> firstSampleTime;
    // Called before each cycle; false ends the run (a wait that ran out).
    std::function<bool(std::uint64_t cycle)> beforeCycle;
    std::function<void(std::uint64_t cycle)> afterCycle;
};

// Runs IO cycles for one device on a thread of its own, as the audio server's
// IO thread does: each cycle asks the zero time stamp, then reads input at the
// input time (one buffer behind the cycle) and writes the mix at the output
// time (one buffer ahead). Cycles follow one another at once instead of waiting
// for their host times, so a test takes no longer than its work.
class IOThread {
public:
    IOThread(const AudioServer& server, ObjectID device, std::vector<IOClient> clients, CycleOptions options);
    ~IOThread();
    IOThread(const IOThread&) = delete;
    IOThread& operator=(const IOThread&) = delete;

    // Waits for the last cycle; then tells what went wrong, if anything.
    std::vector<std::string> join();

private:
    void run();
    void problem(std::string text);

    const AudioServer& server_;
    ObjectID device_;
    std::vector<IOClient> clients_;
    CycleOptions options_;
    std::vector<std::string> problems_;
    std::thread thread_;
};

} // namespace tessary_microphone::testing
