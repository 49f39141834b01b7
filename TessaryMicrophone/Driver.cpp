// The driver object: its factory, its interface table, reference counting and
// the property operations. The IO operations live in DeviceIO.cpp.

#include "TessaryMicrophone/DeviceIO.hpp"
#include "TessaryMicrophone/DriverState.hpp"
#include "TessaryMicrophone/HostClock.hpp"
#include "TessaryMicrophone/Properties.hpp"

#include <mutex>

namespace tessary_microphone {

// Not recursive: a function that holds it must not call another one here that locks it.
std::mutex gStateMutex;
// Counted and reported only; reaching 0 releases nothing, because the driver object is static.
std::uint32_t gRefCount = 0;
HostRef gHost = nullptr;
// Stays 0 until Tessary_Initialize runs; advanceClock then moves no period on, and the time stamps
// rest at the anchor.
double gHostTicksPerFrame = 0;
bool gInputActive = true;
bool gOutputActive = true;
bool gSpeakersActive = true;

namespace {

// Both accepted identifiers give the same pointer, the one isOurs() compares against. For any
// other identifier `outInterface` is left untouched.
Status Tessary_QueryInterface(void* driver, UUIDBytes interfaceID, void** outInterface) {
    if (!isOurs(driver) || outInterface == nullptr) return kAudioHardwareIllegalOperationError;
    // The identifier arrives as plain bytes, so there is no object to make that could fail.
    if (interfaceID == IUnknownUUID || interfaceID == kAudioServerPlugInDriverInterfaceUUID) {
        {
            std::lock_guard lock(gStateMutex);
            // A successful query counts as a reference, which the caller gives back through
            // Tessary_Release.
            ++gRefCount;
        }
        *outInterface = &gInterfacePointer;
        return kAudioHardwareNoError;
    }
    return E_NOINTERFACE;
}

std::uint32_t Tessary_AddRef(void* driver) {
    if (!isOurs(driver)) return 0;
    std::lock_guard lock(gStateMutex);
    return ++gRefCount;
}

std::uint32_t Tessary_Release(void* driver) {
    if (!isOurs(driver)) return 0;
    std::lock_guard lock(gStateMutex);
    // A release too many stays at 0 instead of wrapping round.
    if (gRefCount > 0) --gRefCount;
    return gRefCount;
}

Status Tessary_Initialize(DriverRef driver, HostRef host) {
    if (!isOurs(driver)) return kAudioHardwareBadObjectError;
    // Worked out before the lock is taken, so the clock's functions are not called while it is
    // held. A 1/1 timebase gives 1e9 / 48000, about 20833.33 ticks a frame.
    const double ticksPerFrame = hostTicksPerFrame(hostClock().timebase());
    std::lock_guard lock(gStateMutex);
    gHost = host;
    gHostTicksPerFrame = ticksPerFrame;
    return kAudioHardwareNoError;
}

// The set of devices is fixed, so our own driver answers that this is unsupported and a foreign
// reference answers bad object.
Status Tessary_CreateDevice(DriverRef driver, const void*, const void*, ObjectID*) {
    return isOurs(driver) ? kAudioHardwareUnsupportedOperationError : kAudioHardwareBadObjectError;
}

Status Tessary_DestroyDevice(DriverRef driver, ObjectID) {
    return isOurs(driver) ? kAudioHardwareUnsupportedOperationError : kAudioHardwareBadObjectError;
}

// The whole answer of the four calls below: they check the ids and keep nothing, so clients are
// not tracked and a configuration change alters no state.
Status deviceOnly(DriverRef driver, ObjectID device) {
    return isOurs(driver) && isDevice(device) ? kAudioHardwareNoError : kAudioHardwareBadObjectError;
}

Status Tessary_AddDeviceClient(DriverRef driver, ObjectID device, const void*) { return deviceOnly(driver, device); }

Status Tessary_RemoveDeviceClient(DriverRef driver, ObjectID device, const void*) { return deviceOnly(driver, device); }

Status Tessary_PerformConfigurationChange(DriverRef driver, ObjectID device, std::uint64_t, void*) {
    return deviceOnly(driver, device);
}

Status Tessary_AbortConfigurationChange(DriverRef driver, ObjectID device, std::uint64_t, void*) {
    return deviceOnly(driver, device);
}

Boolean Tessary_HasProperty(DriverRef driver, ObjectID objectID, ClientProcessID, const PropertyAddress* address) {
    if (!isOurs(driver) || address == nullptr) return 0;
    std::uint32_t size = 0;
    // With no buffer and no room this is a size query; the property counts as present exactly when
    // that query succeeds.
    return Get::property(objectID, *address, 0, nullptr, 0, &size, nullptr) == kAudioHardwareNoError;
}

Status Tessary_IsPropertySettable(DriverRef driver, ObjectID objectID, ClientProcessID,
                                  const PropertyAddress* address, Boolean* outIsSettable) {
    if (!isOurs(driver)) return kAudioHardwareBadObjectError;
    if (address == nullptr || outIsSettable == nullptr) return kAudioHardwareIllegalOperationError;
    std::uint32_t size = 0;
    // Any status but 0 is an error and goes back as it is, so an unknown property is told apart
    // from one that is there but cannot be set. `outIsSettable` is then not written.
    if (const Status status = Get::property(objectID, *address, 0, nullptr, 0, &size, nullptr)) return status;
    *outIsSettable = Settable::isSettable(objectID, *address);
    return kAudioHardwareNoError;
}

Status Tessary_GetPropertyDataSize(DriverRef driver, ObjectID objectID, ClientProcessID,
                                   const PropertyAddress* address, std::uint32_t qualifierDataSize,
                                   const void* qualifierData, std::uint32_t* outDataSize) {
    if (!isOurs(driver)) return kAudioHardwareBadObjectError;
    if (address == nullptr || outDataSize == nullptr) return kAudioHardwareIllegalOperationError;
    // The same lookup as for the data itself, with a null buffer, so size and data come from one
    // place.
    return Get::property(objectID, *address, qualifierDataSize, qualifierData, 0, outDataSize, nullptr);
}

Status Tessary_GetPropertyData(DriverRef driver, ObjectID objectID, ClientProcessID, const PropertyAddress* address,
                               std::uint32_t qualifierDataSize, const void* qualifierData, std::uint32_t inDataSize,
                               std::uint32_t* outDataSize, void* outData) {
    if (!isOurs(driver)) return kAudioHardwareBadObjectError;
    if (address == nullptr || outDataSize == nullptr || outData == nullptr) return kAudioHardwareIllegalOperationError;
    // `inDataSize` is the room in `outData`, while `outDataSize` takes the size reported back.
    return Get::property(objectID, *address, qualifierDataSize, qualifierData, inDataSize, outDataSize, outData);
}

Status Tessary_SetPropertyData(DriverRef driver, ObjectID objectID, ClientProcessID, const PropertyAddress* address,
                               std::uint32_t, const void*, std::uint32_t inDataSize, const void* inData) {
    if (!isOurs(driver)) return kAudioHardwareBadObjectError;
    if (address == nullptr || inData == nullptr) return kAudioHardwareIllegalOperationError;
    std::uint32_t size = 0;
    // Looked up first, so that an object or property the lookup refuses returns the lookup's error
    // and never reaches Settable::set.
    if (const Status status = Get::property(objectID, *address, 0, nullptr, 0, &size, nullptr)) return status;
    return Settable::set(objectID, *address, inDataSize, inData);
}

} // namespace

// Filled by position, so the order must match the members of DriverInterface. Entries with the
// same signature, such as Tessary_StartIO and Tessary_StopIO, could be swapped without any
// complaint from the compiler. The leading null takes the reserved slot at the head of a COM
// table.
const DriverInterface gInterface{
    nullptr,
    Tessary_QueryInterface,
    Tessary_AddRef,
    Tessary_Release,
    Tessary_Initialize,
    Tessary_CreateDevice,
    Tessary_DestroyDevice,
    Tessary_AddDeviceClient,
    Tessary_RemoveDeviceClient,
    Tessary_PerformConfigurationChange,
    Tessary_AbortConfigurationChange,
    Tessary_HasProperty,
    Tessary_IsPropertySettable,
    Tessary_GetPropertyDataSize,
    Tessary_GetPropertyData,
    Tessary_SetPropertyData,
    Tessary_StartIO,
    Tessary_StopIO,
    Tessary_GetZeroTimeStamp,
    Tessary_WillDoIOOperation,
    Tessary_BeginIOOperation,
    Tessary_DoIOOperation,
    Tessary_EndIOOperation,
};

// The address of this variable, not its value, is the driver reference: the host follows it twice
// to reach a function, and isOurs() compares with it.
const DriverInterface* gInterfacePointer = &gInterface;

} // namespace tessary_microphone

// The factory. It answers only for the audio server plug-in type and gives null for anything else.
// Each successful call returns the same static object, so the allocator argument goes unused.
extern "C" void* TessaryMicrophone_Create(void*, const tessary_microphone::UUIDBytes* requestedType) {
    using namespace tessary_microphone;
    if (requestedType == nullptr || !(*requestedType == kAudioServerPlugInTypeUUID)) return nullptr;
    return &gInterfacePointer;
}
