/*
 * Carries the IO side of the driver for its two devices, turning away a foreign driver reference
 * or an unknown device before doing anything else. Starting, stopping and the time stamps share
 * one entry per device in gDevices, under gStateMutex. Audio takes another path: the microphone's
 * output stream is written to LoopbackRing and its input stream is read back from there by sample
 * time. A start comes first, since it sets the anchor from which the time stamps count.
 */
#include "TessaryMicrophone/DeviceIO.hpp"

#include "TessaryMicrophone/DriverState.hpp"
#include "TessaryMicrophone/HostClock.hpp"
#include "TessaryMicrophone/LoopbackRing.hpp"

#include <cstring>
#include <mutex>

namespace tessary_microphone {

DeviceIOState gDevices[2];

namespace {

// Every id but the microphone's lands on the speakers' entry, so call this only after accepts()
// has passed the id.
DeviceIOState& entryOf(ObjectID device) { return gDevices[device == kObjectIDMicrophoneDevice ? 0 : 1]; }

bool accepts(DriverRef driver, ObjectID device) { return isOurs(driver) && isDevice(device); }

} // namespace

Status Tessary_StartIO(DriverRef driver, ObjectID deviceObjectID, std::uint32_t) {
    if (!accepts(driver, deviceObjectID)) return kAudioHardwareBadObjectError;
    std::lock_guard lock(gStateMutex);
    DeviceIOState& entry = entryOf(deviceObjectID);
    // Only the first of several starts sets the anchor; a second client joining must not throw
    // sample time back to 0 under the first.
    if (entry.ioCount == 0) {
        entry.clock = DeviceClock{0, hostClock().now()};
        // Sample time begins again at 0, so frames kept from the last run would be heard as new
        // ones. This takes gStoreLock inside gStateMutex; taking them in the opposite order
        // elsewhere could deadlock.
        if (deviceObjectID == kObjectIDMicrophoneDevice) LoopbackRing::empty();
    }
    ++entry.ioCount;
    return kAudioHardwareNoError;
}

Status Tessary_StopIO(DriverRef driver, ObjectID deviceObjectID, std::uint32_t) {
    if (!accepts(driver, deviceObjectID)) return kAudioHardwareBadObjectError;
    std::lock_guard lock(gStateMutex);
    DeviceIOState& entry = entryOf(deviceObjectID);
    // A stop without a start leaves 0; wrapping round to a huge count would keep the next start
    // from setting a new anchor.
    if (entry.ioCount > 0) --entry.ioCount;
    return kAudioHardwareNoError;
}

Status Tessary_GetZeroTimeStamp(DriverRef driver, ObjectID deviceObjectID, std::uint32_t, double* outSampleTime,
                                std::uint64_t* outHostTime, std::uint64_t* outSeed) {
    if (!accepts(driver, deviceObjectID)) return kAudioHardwareBadObjectError;
    if (outSampleTime == nullptr || outHostTime == nullptr || outSeed == nullptr)
        return kAudioHardwareIllegalOperationError;
    std::lock_guard lock(gStateMutex);
    // With nanosecond ticks a period of 16384 frames lasts about 341.3 ms, so one second after the
    // anchor this answers sample time 32768 and the anchor plus 682666666.
    const ZeroTimeStamp zero = advanceClock(entryOf(deviceObjectID).clock, hostClock().now(), gHostTicksPerFrame);
    *outSampleTime = zero.sampleTime;
    *outHostTime = zero.hostTime;
    *outSeed = 1;
    return kAudioHardwareNoError;
}

Status Tessary_WillDoIOOperation(DriverRef driver, ObjectID deviceObjectID, std::uint32_t, IOOperationID operationID,
                                 Boolean* outWillDo, Boolean* outWillDoInPlace) {
    if (!accepts(driver, deviceObjectID)) return kAudioHardwareBadObjectError;
    // The answer depends on the operation alone, not the device; Tessary_DoIOOperation then picks
    // by stream.
    if (outWillDo != nullptr)
        *outWillDo = operationID == kAudioServerPlugInIOOperationReadInput ||
                     operationID == kAudioServerPlugInIOOperationWriteMix;
    if (outWillDoInPlace != nullptr) *outWillDoInPlace = 1;
    return kAudioHardwareNoError;
}

Status Tessary_BeginIOOperation(DriverRef driver, ObjectID deviceObjectID, std::uint32_t, IOOperationID,
                                std::uint32_t, const IOCycleInfo*) {
    return accepts(driver, deviceObjectID) ? kAudioHardwareNoError : kAudioHardwareBadObjectError;
}

Status Tessary_DoIOOperation(DriverRef driver, ObjectID deviceObjectID, ObjectID streamObjectID, std::uint32_t,
                             IOOperationID operationID, std::uint32_t ioBufferFrameSize, const IOCycleInfo* ioCycleInfo,
                             void* ioMainBuffer, void*) {
    if (!accepts(driver, deviceObjectID)) return kAudioHardwareBadObjectError;
    if (ioCycleInfo == nullptr || ioMainBuffer == nullptr) return kAudioHardwareNoError;
    // The speakers' mix matches neither branch: it is dropped and still answered with success.
    if (operationID == kAudioServerPlugInIOOperationWriteMix && streamObjectID == kObjectIDMicrophoneOutputStream) {
        // Writes are placed by output time and reads by input time, so a frame written at 48000 is
        // heard by the read that covers 48000. A mix whose time cannot be placed is not stored.
        if (const auto t = LoopbackRing::wholeSampleTime(ioCycleInfo->mOutputTime.mSampleTime))
            LoopbackRing::writeMix(*t, ioBufferFrameSize, ioMainBuffer);
    } else if (operationID == kAudioServerPlugInIOOperationReadInput &&
               streamObjectID == kObjectIDMicrophoneInputStream) {
        // A time that cannot be placed still hears silence rather than what the buffer held.
        if (const auto t = LoopbackRing::wholeSampleTime(ioCycleInfo->mInputTime.mSampleTime))
            LoopbackRing::readInput(*t, ioBufferFrameSize, ioMainBuffer);
        else
            std::memset(ioMainBuffer, 0, std::size_t(ioBufferFrameSize) * kBytesPerFrame);
    }
    return kAudioHardwareNoError;
}

Status Tessary_EndIOOperation(DriverRef driver, ObjectID deviceObjectID, std::uint32_t, IOOperationID,
                              std::uint32_t, const IOCycleInfo*) {
    return accepts(driver, deviceObjectID) ? kAudioHardwareNoError : kAudioHardwareBadObjectError;
}

} // namespace tessary_microphone
