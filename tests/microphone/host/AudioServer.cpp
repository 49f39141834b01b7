/*
 * Opens a driver from a shared library and runs IO cycles against it. load() works in a fixed
 * order: library, factory symbol, driver with host_ as its host, then discover(), which fills the
 * device list from the driver's own properties. An IOThread borrows the loaded server, so the
 * server must outlive it; its run() calls the driver's function table directly and passes samples
 * through the clients' handlers. Problems met on that thread are gathered in problems_ and handed
 * over by join().
 */
#include "tests/microphone/host/AudioServer.hpp"

#include <dlfcn.h>

#include <cmath>

namespace tessary_microphone::testing {

// The constructor is private, so a server is made only here. An early return destroys the
// half-built one, and the destructor undoes just the steps that were reached.
std::unique_ptr<AudioServer> AudioServer::load(const std::string& path, std::string& error) {
    std::unique_ptr<AudioServer> server(new AudioServer());
    server->library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (server->library_ == nullptr) {
        const char* why = dlerror();
        error = "cannot load " + path + ": " + (why ? why : "unknown");
        return nullptr;
    }
    auto factory = reinterpret_cast<FactoryFunction>(dlsym(server->library_, kFactoryName));
    if (factory == nullptr) {
        error = std::string("no factory ") + kFactoryName;
        return nullptr;
    }
    server->driver_ = PlugInClient::open(factory, server->host_.ref());
    if (!server->driver_) {
        error = "the factory, the interface query or initialising failed";
        return nullptr;
    }
    if (!server->discover(error)) return nullptr;
    return server;
}

AudioServer::~AudioServer() {
    // Release runs code inside the library, so it has to come before dlclose. host_ is still alive
    // at this point, because members are destroyed after this body.
    if (driver_) driver_->table().Release(const_cast<void*>(static_cast<const void*>(driver_->ref())));
    if (library_ != nullptr) dlclose(library_);
}

bool AudioServer::discover(std::string& error) {
    const PlugInClient& d = *driver_;
    for (ObjectID id : d.ids(kObjectIDPlugIn, kAudioPlugInPropertyDeviceList)) {
        if (d.u32(id, kAudioObjectPropertyClass) != kAudioDeviceClassID) {
            error = "device list names an object that is no device: " + std::to_string(id);
            return false;
        }
        Device device;
        device.id = id;
        device.uid = d.text(id, kAudioDevicePropertyDeviceUID);
        device.name = d.text(id, kAudioObjectPropertyName);
        device.inputStreams = d.ids(id, kAudioDevicePropertyStreams, kAudioObjectPropertyScopeInput);
        device.outputStreams = d.ids(id, kAudioDevicePropertyStreams, kAudioObjectPropertyScopeOutput);
        device.zeroTimeStampPeriod = d.u32(id, kAudioDevicePropertyZeroTimeStampPeriod);
        device.sampleRate = d.get(id, kAudioDevicePropertyNominalSampleRate).as<double>();
        devices_.push_back(std::move(device));
    }
    return true;
}

// The pointer reaches into devices_, which no longer changes once load() has returned, so it holds
// as long as the server does. An unknown uid gives null.
const AudioServer::Device* AudioServer::device(std::string_view uid) const {
    for (const Device& device : devices_)
        if (device.uid == uid) return &device;
    return nullptr;
}

Status AudioServer::startIO(ObjectID device, std::uint32_t client) const {
    return driver().table().StartIO(driver().ref(), device, client);
}

Status AudioServer::stopIO(ObjectID device, std::uint32_t client) const {
    return driver().table().StopIO(driver().ref(), device, client);
}

// thread_ is declared last in the class, so it starts only after the other members are built.
// run() uses them at once, which makes that order matter.
IOThread::IOThread(const AudioServer& server, ObjectID device, std::vector<IOClient> clients, CycleOptions options)
    : server_(server), device_(device), clients_(std::move(clients)), options_(std::move(options)),
      thread_([this] { run(); }) {}

IOThread::~IOThread() {
    if (thread_.joinable()) thread_.join();
}

std::vector<std::string> IOThread::join() {
    // Only the IO thread adds to problems_, so reading it after the join needs no lock. A second
    // call skips the join and returns the same list.
    if (thread_.joinable()) thread_.join();
    return problems_;
}

void IOThread::problem(std::string text) { problems_.push_back("device " + std::to_string(device_) + ": " + text); }

void IOThread::run() {
    const DriverInterface& t = server_.driver().table();
    const DriverRef ref = server_.driver().ref();
    const std::uint32_t frames = options_.bufferFrames;
    std::vector<float> buffer(std::size_t(frames) * 2);
    std::optional<std::int64_t> first = options_.firstSampleTime;
    double lastZero = -1;

    for (std::uint64_t k = 0; k < options_.cycles; ++k) {
        if (options_.beforeCycle && !options_.beforeCycle(k)) {
            problem("cycle " + std::to_string(k) + " gave up waiting");
            return;
        }
        double zeroSample = 0;
        std::uint64_t zeroHost = 0, seed = 0;
        if (t.GetZeroTimeStamp(ref, device_, clients_.empty() ? 0 : clients_[0].clientID, &zeroSample, &zeroHost,
                               &seed) != kAudioHardwareNoError) {
            problem("no zero time stamp");
            return;
        }
        // A clock out of step is noted, but the run goes on. lastZero starts at -1 so that a first
        // stamp of 0 passes.
        if (seed != 1 || std::fmod(zeroSample, 16384.0) != 0 || zeroSample < lastZero)
            problem("zero time stamp out of step: " + std::to_string(zeroSample));
        lastZero = zeroSample;
        if (!first) first = std::int64_t(zeroSample);

        // With 512 frames and a first time of 0, cycle 3 has now = 1536: readers get the frames
        // from 1024 and writers fill those from 2048.
        const std::int64_t now = *first + std::int64_t(k * frames);
        IOCycleInfo cycle{};
        cycle.mIOCycleCounter = k;
        cycle.mNominalIOBufferFrameSize = frames;
        cycle.mCurrentTime = TimeStamp{double(now), zeroHost};
        cycle.mInputTime = TimeStamp{double(now - frames), zeroHost};
        cycle.mOutputTime = TimeStamp{double(now + frames), zeroHost};

        for (IOClient& client : clients_) {
            Boolean willDo = 0, inPlace = 0;
            t.WillDoIOOperation(ref, device_, client.clientID, client.operation, &willDo, &inPlace);
            if (!willDo) continue;
            const bool writes = client.operation == kAudioServerPlugInIOOperationWriteMix;
            const std::int64_t at = writes ? now + frames : now - frames;
            // The buffer is shared by all clients, so it is cleared to keep one client's samples
            // from reaching the next.
            std::fill(buffer.begin(), buffer.end(), 0.0f);
            if (writes && client.handle) client.handle(at, buffer);
            const std::vector<float> played = writes ? buffer : std::vector<float>{};
            // The chain stops at the first nonzero status, so a failed begin skips both the
            // operation and its end.
            if (t.BeginIOOperation(ref, device_, client.clientID, client.operation, frames, &cycle) ||
                t.DoIOOperation(ref, device_, client.stream, client.clientID, client.operation, frames, &cycle,
                                buffer.data(), nullptr) ||
                t.EndIOOperation(ref, device_, client.clientID, client.operation, frames, &cycle)) {
                problem("an IO operation failed");
                return;
            }
            if (writes && buffer != played) problem("the driver changed the mix it was given");
            if (!writes && client.handle) client.handle(at, buffer);
        }
        if (options_.afterCycle) options_.afterCycle(k);
    }
}

} // namespace tessary_microphone::testing
