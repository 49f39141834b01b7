/*
 * Serves property reads and writes for the fixed tree of objects. Get::property picks a function
 * by object ID, that function switches on the selector, and an Answer either reports the size or
 * copies the value out. The answers are constants apart from a device's running state and a
 * stream's active flag, which are read under gStateMutex. Of the writes, only the active flag
 * changes anything: Settable::set takes a format or a sample rate just when it equals the present
 * one.
 */
#include "TessaryMicrophone/Properties.hpp"

#include "TessaryMicrophone/DriverState.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace tessary_microphone {

const StreamBasicDescription kTheFormat{
    kFramesPerSecond, kAudioFormatLinearPCM, kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked,
    kBytesPerFrame, 1, kBytesPerFrame, kChannelsPerFrame, 32, 0};

namespace {

template <std::size_t N>
constexpr PlugInString constantString(const char (&text)[N]) {
    // N counts the literal's terminator, so "Tessary" has N = 8 and length 7. Only the pointer is
    // kept, so pass string literals, which live for the whole run, and not a local array.
    return PlugInString{text, N - 1};
}

// Answer::string gives out the addresses of these objects, so they need static storage; a
// temporary would leave the caller with a dangling pointer.
const PlugInString kManufacturer = constantString("Tessary");
const PlugInString kEmpty = constantString("");
const PlugInString kMicrophoneName = constantString("Tessary Microphone");
const PlugInString kSpeakersName = constantString("Tessary Speakers");
const PlugInString kMicrophoneUID = constantString("TessaryMicrophone_UID");
const PlugInString kSpeakersUID = constantString("TessarySpeakers_UID");
const PlugInString kMicrophoneModelUID = constantString("TessaryMicrophone_ModelUID");
const PlugInString kSpeakersModelUID = constantString("TessarySpeakers_ModelUID");

const ValueRange kRates[] = {{kFramesPerSecond, kFramesPerSecond}};
// Copies kTheFormat, so it stays below that definition: objects in one source file are initialised
// from top to bottom.
const StreamRangedDescription kFormats[] = {{kTheFormat, {kFramesPerSecond, kFramesPerSecond}}};
const std::uint32_t kStereoChannels[2] = {1, 2};
const StereoChannelLayout kLayout{kAudioChannelLayoutTag_UseChannelDescriptions, 0, 2,
                                  {{kAudioChannelLabel_Left, 0, {0, 0, 0}}, {kAudioChannelLabel_Right, 0, {0, 0, 0}}}};

// Compares text, not pointers, because the host may bring its own PlugInString. The lengths are
// compared before memcmp, which could otherwise read past the end of a shorter string.
bool equal(StringRef a, const PlugInString& b) {
    return a != nullptr && a->bytes != nullptr && a->length == b.length && std::memcmp(a->bytes, b.bytes, b.length) == 0;
}

// Stores a value or a list in the caller's buffer, or only its size.
class Answer {
public:
    Answer(std::uint32_t bufferSize, std::uint32_t* outSize, void* outData)
        : bufferSize_(bufferSize), outSize_(outSize), outData_(outData) {}

    bool sizeOnly() const { return outData_ == nullptr; }
    std::uint32_t bufferSize() const { return bufferSize_; }

    // Stores the value whole or not at all: with a short buffer neither outData nor outSize is
    // touched. T is copied as raw bytes, so it must be trivially copyable. An array keeps its type
    // here, so kStereoChannels counts as uint32_t[2] and takes 8 bytes.
    template <typename T>
    Status value(const T& value) {
        if (!sizeOnly()) {
            if (bufferSize_ < sizeof(T)) return kAudioHardwareBadPropertySizeError;
            std::memcpy(outData_, &value, sizeof(T));
        }
        *outSize_ = sizeof(T);
        return kAudioHardwareNoError;
    }

    Status u32(std::uint32_t v) { return value(v); }
    Status string(const PlugInString& s) { return value(StringRef(&s)); }

    template <typename T>
    Status list(const T* items, std::size_t count) {
        if (sizeOnly()) {
            *outSize_ = std::uint32_t(count * sizeof(T));
            return kAudioHardwareNoError;
        }
        // Whole division drops a partial entry: two 4-byte IDs into 6 bytes give min(2, 6 / 4) =
        // 1, so one ID is stored and the size becomes 4. A buffer smaller than one entry gives an
        // empty list and still succeeds.
        const std::size_t fit = std::min<std::size_t>(count, bufferSize_ / sizeof(T));
        if (fit > 0) std::memcpy(outData_, items, fit * sizeof(T));
        *outSize_ = std::uint32_t(fit * sizeof(T));
        return kAudioHardwareNoError;
    }

    template <typename T, std::size_t N>
    Status list(const T (&items)[N]) { return list(items, N); }

    Status emptyList() {
        *outSize_ = 0;
        return kAudioHardwareNoError;
    }

private:
    std::uint32_t bufferSize_;
    std::uint32_t* outSize_;
    void* outData_;
};

// Finds a device by its UID, whose StringRef arrives as the qualifier. A UID that matches neither
// device is no error: the call succeeds and answers kAudioObjectUnknown.
Status translateUIDToDevice(Answer& answer, std::uint32_t qualifierSize, const void* qualifier) {
    // Comes first so that the size can be asked for without a qualifier.
    if (answer.sizeOnly()) return answer.u32(0);
    if (qualifierSize != sizeof(StringRef) || qualifier == nullptr) return kAudioHardwareBadPropertySizeError;
    if (answer.bufferSize() < sizeof(ObjectID)) return kAudioHardwareBadPropertySizeError;
    StringRef uid;
    // The qualifier holds a pointer to the string, and memcpy reads it whatever the alignment of
    // the caller's memory.
    std::memcpy(&uid, qualifier, sizeof uid);
    ObjectID found = kAudioObjectUnknown;
    if (equal(uid, kMicrophoneUID)) found = kObjectIDMicrophoneDevice;
    else if (equal(uid, kSpeakersUID)) found = kObjectIDSpeakersDevice;
    return answer.u32(found);
}

Status plugInProperty(const PropertyAddress& address, std::uint32_t qualifierSize, const void* qualifier,
                      Answer& answer) {
    switch (address.mSelector) {
    case kAudioObjectPropertyBaseClass: return answer.u32(kAudioObjectClassID);
    case kAudioObjectPropertyClass: return answer.u32(kAudioPlugInClassID);
    case kAudioObjectPropertyOwner: return answer.u32(kAudioObjectUnknown);
    case kAudioObjectPropertyManufacturer: return answer.string(kManufacturer);
    case kAudioObjectPropertyOwnedObjects:
    case kAudioPlugInPropertyDeviceList: return answer.list(Get::device);
    case kAudioPlugInPropertyBoxList: return answer.emptyList();
    case kAudioPlugInPropertyTranslateUIDToBox: return answer.u32(kAudioObjectUnknown);
    case kAudioPlugInPropertyTranslateUIDToDevice: return translateUIDToDevice(answer, qualifierSize, qualifier);
    case kAudioPlugInPropertyResourceBundle: return answer.string(kEmpty);
    default: return kAudioHardwareUnknownPropertyError;
    }
}

// `both` holds the input stream first and the output stream second, so `both + 1` with a count of
// 1 is the output alone; reordering that array would swap the scopes. A scope that is neither
// input nor output gets both. The speakers give their one stream for any scope but input.
Status deviceStreams(ObjectID device, PropertyScope scope, Answer& answer) {
    if (device == kObjectIDMicrophoneDevice) {
        if (scope == kAudioObjectPropertyScopeInput) return answer.list(ReturnStreams::both, 1);
        if (scope == kAudioObjectPropertyScopeOutput) return answer.list(ReturnStreams::both + 1, 1);
        return answer.list(ReturnStreams::both);
    }
    if (scope == kAudioObjectPropertyScopeInput) return answer.emptyList();
    return answer.list(ReturnStreams::speakers);
}

std::uint32_t deviceIsRunning(ObjectID device) {
    std::lock_guard lock(gStateMutex);
    // gDevices keeps the microphone at 0 and the speakers at 1. An ID that is no device would read
    // as the speakers, so it has to be checked beforehand, as Get::property does.
    return gDevices[device == kObjectIDMicrophoneDevice ? 0 : 1].ioCount > 0 ? 1 : 0;
}

Status deviceProperty(ObjectID device, const PropertyAddress& address, Answer& answer) {
    const bool microphone = device == kObjectIDMicrophoneDevice;
    const PropertyScope scope = address.mScope;
    switch (address.mSelector) {
    case kAudioObjectPropertyBaseClass: return answer.u32(kAudioObjectClassID);
    case kAudioObjectPropertyClass: return answer.u32(kAudioDeviceClassID);
    case kAudioObjectPropertyOwner: return answer.u32(kObjectIDPlugIn);
    case kAudioObjectPropertyName: return answer.string(microphone ? kMicrophoneName : kSpeakersName);
    case kAudioObjectPropertyManufacturer: return answer.string(kManufacturer);
    case kAudioDevicePropertyDeviceUID: return answer.string(microphone ? kMicrophoneUID : kSpeakersUID);
    case kAudioDevicePropertyModelUID: return answer.string(microphone ? kMicrophoneModelUID : kSpeakersModelUID);
    case kAudioDevicePropertyTransportType: return answer.u32(kAudioDeviceTransportTypeVirtual);
    case kAudioDevicePropertyRelatedDevices: return answer.list(microphone ? Get::device : Get::device + 1, 1);
    case kAudioDevicePropertyClockDomain: return answer.u32(0);
    case kAudioDevicePropertyDeviceIsAlive: return answer.u32(1);
    // A size query needs no lock, as the size is 4 whatever the state.
    case kAudioDevicePropertyDeviceIsRunning: return answer.u32(answer.sizeOnly() ? 0 : deviceIsRunning(device));
    case kAudioDevicePropertyDeviceCanBeDefaultDevice:
        // The comparison becomes 1 or 0. For the microphone the input and global scopes give 1 and
        // output gives 0; for the speakers input gives 0 and the others 1.
        return answer.u32(microphone ? scope != kAudioObjectPropertyScopeOutput : scope != kAudioObjectPropertyScopeInput);
    case kAudioDevicePropertyDeviceCanBeDefaultSystemDevice:
        return answer.u32(microphone ? 0 : scope != kAudioObjectPropertyScopeInput);
    case kAudioDevicePropertyLatency:
    case kAudioDevicePropertySafetyOffset:
    case kAudioDevicePropertyIsHidden: return answer.u32(0);
    case kAudioObjectPropertyControlList: return answer.emptyList();
    case kAudioDevicePropertyZeroTimeStampPeriod: return answer.u32(kPeriodFrames);
    case kAudioDevicePropertyNominalSampleRate: return answer.value(kFramesPerSecond);
    case kAudioDevicePropertyAvailableNominalSampleRates: return answer.list(kRates);
    case kAudioDevicePropertyPreferredChannelsForStereo: return answer.value(kStereoChannels);
    case kAudioDevicePropertyPreferredChannelLayout: return answer.value(kLayout);
    case kAudioDevicePropertyStreams:
    case kAudioObjectPropertyOwnedObjects: return deviceStreams(device, scope, answer);
    default: return kAudioHardwareUnknownPropertyError;
    }
}

// Returns a reference to shared state, so the caller must hold gStateMutex for as long as it uses
// the result. The last return also catches an ID that is no stream; callers pass checked IDs.
bool& activeFlag(ObjectID stream) {
    if (stream == kObjectIDMicrophoneInputStream) return gInputActive;
    if (stream == kObjectIDMicrophoneOutputStream) return gOutputActive;
    return gSpeakersActive;
}

std::uint32_t streamIsActive(ObjectID stream) {
    std::lock_guard lock(gStateMutex);
    return activeFlag(stream) ? 1 : 0;
}

Status streamProperty(ObjectID stream, const PropertyAddress& address, Answer& answer) {
    const bool input = stream == kObjectIDMicrophoneInputStream;
    switch (address.mSelector) {
    case kAudioObjectPropertyBaseClass: return answer.u32(kAudioObjectClassID);
    case kAudioObjectPropertyClass: return answer.u32(kAudioStreamClassID);
    case kAudioObjectPropertyOwner:
        return answer.u32(stream == kObjectIDSpeakersOutputStream ? kObjectIDSpeakersDevice : kObjectIDMicrophoneDevice);
    case kAudioObjectPropertyOwnedObjects: return answer.emptyList();
    case kAudioStreamPropertyIsActive: return answer.u32(answer.sizeOnly() ? 0 : streamIsActive(stream));
    case kAudioStreamPropertyDirection: return answer.u32(input ? 1 : 0);
    case kAudioStreamPropertyTerminalType:
        return answer.u32(input ? kAudioStreamTerminalTypeMicrophone : kAudioStreamTerminalTypeSpeaker);
    case kAudioStreamPropertyStartingChannel: return answer.u32(1);
    case kAudioStreamPropertyLatency: return answer.u32(0);
    case kAudioStreamPropertyVirtualFormat:
    case kAudioStreamPropertyPhysicalFormat: return answer.value(kTheFormat);
    case kAudioStreamPropertyAvailableVirtualFormats:
    case kAudioStreamPropertyAvailablePhysicalFormats: return answer.list(kFormats);
    default: return kAudioHardwareUnknownPropertyError;
    }
}

bool isStream(ObjectID id) {
    return id == kObjectIDMicrophoneInputStream || id == kObjectIDMicrophoneOutputStream ||
           id == kObjectIDSpeakersOutputStream;
}

bool isFormat(PropertySelector selector) {
    return selector == kAudioStreamPropertyVirtualFormat || selector == kAudioStreamPropertyPhysicalFormat;
}

// A stream has one format and nothing can change it, so only that very format
// is accepted; anything else is refused rather than answered with a success
// that changed nothing. The reserved field carries no meaning.
bool isTheFormat(const StreamBasicDescription& f) {
    // Compared field by field, since a memcmp would also take in mReserved. The sample rate must
    // match exactly, with no tolerance.
    return f.mSampleRate == kTheFormat.mSampleRate && f.mFormatID == kTheFormat.mFormatID &&
           f.mFormatFlags == kTheFormat.mFormatFlags && f.mBytesPerPacket == kTheFormat.mBytesPerPacket &&
           f.mFramesPerPacket == kTheFormat.mFramesPerPacket && f.mBytesPerFrame == kTheFormat.mBytesPerFrame &&
           f.mChannelsPerFrame == kTheFormat.mChannelsPerFrame && f.mBitsPerChannel == kTheFormat.mBitsPerChannel;
}

Status setActive(ObjectID stream, std::uint32_t dataSize, const void* data) {
    if (dataSize != sizeof(std::uint32_t)) return kAudioHardwareBadPropertySizeError;
    std::uint32_t value;
    std::memcpy(&value, data, sizeof value);
    bool changed;
    HostRef host;
    {
        std::lock_guard lock(gStateMutex);
        bool& flag = activeFlag(stream);
        // Any nonzero value counts as on, and the old flag is compared before it is overwritten:
        // writing 5 to a flag that is already true changes nothing and sends no notice.
        changed = flag != (value != 0);
        flag = value != 0;
        // Copied under the lock because it is used after the lock is gone.
        host = gHost;
    }
    // Told after the lock is released: the host may ask for the property again.
    if (changed && host != nullptr && host->PropertiesChanged != nullptr) {
        const PropertyAddress address{kAudioStreamPropertyIsActive, kAudioObjectPropertyScopeGlobal,
                                      kAudioObjectPropertyElementMain};
        // `address` lives on this stack frame, so the host can use it only until the call returns.
        host->PropertiesChanged(host, stream, 1, &address);
    }
    return kAudioHardwareNoError;
}

} // namespace

namespace Get {

Status property(ObjectID objectID, const PropertyAddress& address, std::uint32_t qualifierSize,
                const void* qualifier, std::uint32_t bufferSize, std::uint32_t* outSize, void* outData) {
    Answer answer(bufferSize, outSize, outData);
    if (objectID == kObjectIDPlugIn) return plugInProperty(address, qualifierSize, qualifier, answer);
    if (isDevice(objectID)) return deviceProperty(objectID, address, answer);
    if (isStream(objectID)) return streamProperty(objectID, address, answer);
    return kAudioHardwareBadObjectError;
}

} // namespace Get

namespace Settable {

// Format and rate count as settable although set accepts only their present values, so true here
// does not promise that a write succeeds.
bool isSettable(ObjectID objectID, const PropertyAddress& address) {
    if (isStream(objectID)) return isFormat(address.mSelector) || address.mSelector == kAudioStreamPropertyIsActive;
    if (isDevice(objectID)) return address.mSelector == kAudioDevicePropertyNominalSampleRate;
    return false;
}

// `data` must hold dataSize bytes. Each branch checks the size before copying, and the refusals
// differ: '!dat' for another format, 'nope' for another rate, 'unop' for a property or object that
// takes no writes.
Status set(ObjectID objectID, const PropertyAddress& address, std::uint32_t dataSize, const void* data) {
    if (isStream(objectID) && isFormat(address.mSelector)) {
        if (dataSize != sizeof(StreamBasicDescription)) return kAudioHardwareBadPropertySizeError;
        StreamBasicDescription format;
        std::memcpy(&format, data, sizeof format);
        return isTheFormat(format) ? kAudioHardwareNoError : kAudioDeviceUnsupportedFormatError;
    }
    if (isStream(objectID) && address.mSelector == kAudioStreamPropertyIsActive) return setActive(objectID, dataSize, data);
    if (isDevice(objectID) && address.mSelector == kAudioDevicePropertyNominalSampleRate) {
        if (dataSize != sizeof(double)) return kAudioHardwareBadPropertySizeError;
        double rate;
        std::memcpy(&rate, data, sizeof rate);
        return rate == kFramesPerSecond ? kAudioHardwareNoError : kAudioHardwareIllegalOperationError;
    }
    return kAudioHardwareUnsupportedOperationError;
}

} // namespace Settable

} // namespace tessary_microphone
