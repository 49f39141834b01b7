#pragma once

// The driver's state. It is all static and lives as long as the audio server
// process; nothing is ever allocated or freed.

#include "TessaryMicrophone/DeviceClock.hpp"
#include "TessaryMicrophone/PlugInInterface.hpp"

#include <cstdint>
#include <mutex>

namespace tessary_microphone {

extern const DriverInterface gInterface;
extern const DriverInterface* gInterfacePointer;

// Guards the reference count, the active flags, the IO counts and the clocks.
extern std::mutex gStateMutex;
extern std::uint32_t gRefCount;
extern HostRef gHost;
extern double gHostTicksPerFrame;
extern bool gInputActive;
extern bool gOutputActive;
extern bool gSpeakersActive;

struct DeviceIOState {
    std::uint32_t ioCount = 0;
    DeviceClock clock;
};

// The first entry is the microphone device's, the second the speakers'.
extern DeviceIOState gDevices[2];

inline bool isOurs(const void* driver) { return driver == static_cast<const void*>(&gInterfacePointer); }

inline bool isDevice(ObjectID id) { return id == kObjectIDMicrophoneDevice || id == kObjectIDSpeakersDevice; }

} // namespace tessary_microphone
