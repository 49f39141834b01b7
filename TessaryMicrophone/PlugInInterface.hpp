/*
 * Fixes the binary contract across which an audio server drives the device objects. The server
 * gets an untyped reference from the factory, reads it as a DriverRef and calls through the
 * DriverInterface table, naming its target by ObjectID and a property by PropertyAddress. Property
 * values travel as raw bytes with a size beside them, so both sides must agree on the layouts
 * here, and the static_asserts stop the build when a size drifts. News flows the other way through
 * HostInterface, whose pointer the driver receives in Initialize.
 */
#pragma once

// The interface between an audio server and this driver: the table of entry
// points, object IDs, property addresses, value layouts, status codes and the IO
// operations. The driver implements it; an audio server (our test host) calls it.
// Everything here is plain data so both sides can include it without linking.

#include <cstddef>
#include <cstdint>

namespace tessary_microphone {

using ObjectID = std::uint32_t;
using Status = std::int32_t;
using Boolean = std::uint8_t;
using PropertySelector = std::uint32_t;
using PropertyScope = std::uint32_t;
using PropertyElement = std::uint32_t;
using ClassID = std::uint32_t;
using ClientProcessID = std::int32_t;

// Four-character codes are packed big-endian into 32 bits: 'a' 'b' 'c' 'd' -> 0x61626364.
constexpr std::uint32_t fourCC(const char (&code)[5]) {
    // Each char passes through uint8_t first, since a plain char may be signed and a negative one
    // would smear ones over the higher bytes when widened. The array type admits four characters
    // plus the terminator, so a shorter code such as "uid " carries a space. "ring" gives
    // 0x72696E67.
    return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16) |
           (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

// ---- Status codes -------------------------------------------------------------

constexpr Status kAudioHardwareNoError = 0;
// Status is signed, yet these codes stay positive because an ASCII first character keeps the top
// bit clear: "who?" is 0x77686F3F. A caller has to test for nonzero, not for a negative number.
constexpr Status kAudioHardwareUnknownPropertyError = Status(fourCC("who?"));
constexpr Status kAudioHardwareBadObjectError = Status(fourCC("!obj"));
constexpr Status kAudioHardwareBadPropertySizeError = Status(fourCC("!siz"));
constexpr Status kAudioHardwareIllegalOperationError = Status(fourCC("nope"));
constexpr Status kAudioHardwareUnsupportedOperationError = Status(fourCC("unop"));
constexpr Status kAudioDeviceUnsupportedFormatError = Status(fourCC("!dat"));
// The top bit is set here, so as a Status this is negative, -2147483644, unlike the four-character
// codes above.
constexpr Status E_NOINTERFACE = Status(0x80000004u);

// ---- Objects ------------------------------------------------------------------

constexpr ObjectID kAudioObjectUnknown = 0;
// The IDs are fixed numbers, so the object tree is static: plug-in 1 owns devices 2 and 5, device
// 2 owns streams 3 and 4, and device 5 owns stream 6. Zero stands for no object and must not be
// given to one.
constexpr ObjectID kObjectIDPlugIn = 1;
constexpr ObjectID kObjectIDMicrophoneDevice = 2;
constexpr ObjectID kObjectIDMicrophoneInputStream = 3;
constexpr ObjectID kObjectIDMicrophoneOutputStream = 4;
constexpr ObjectID kObjectIDSpeakersDevice = 5;
constexpr ObjectID kObjectIDSpeakersOutputStream = 6;

constexpr ClassID kAudioObjectClassID = fourCC("aobj");
constexpr ClassID kAudioPlugInClassID = fourCC("aplg");
constexpr ClassID kAudioDeviceClassID = fourCC("adev");
constexpr ClassID kAudioStreamClassID = fourCC("astr");

// ---- Property addresses -------------------------------------------------------

struct PropertyAddress {
    PropertySelector mSelector;
    PropertyScope mScope;
    PropertyElement mElement;
};
static_assert(sizeof(PropertyAddress) == 12);

// Properties.cpp lets the scope choose among a device's streams and its default-device flags; its
// other answers are the same in each scope, and it does not look at the element.
constexpr PropertyScope kAudioObjectPropertyScopeGlobal = fourCC("glob");
constexpr PropertyScope kAudioObjectPropertyScopeInput = fourCC("inpt");
constexpr PropertyScope kAudioObjectPropertyScopeOutput = fourCC("outp");
constexpr PropertyElement kAudioObjectPropertyElementMain = 0;

// Every object.
constexpr PropertySelector kAudioObjectPropertyBaseClass = fourCC("bcls");
constexpr PropertySelector kAudioObjectPropertyClass = fourCC("clas");
constexpr PropertySelector kAudioObjectPropertyOwner = fourCC("stdv");
constexpr PropertySelector kAudioObjectPropertyName = fourCC("lnam");
constexpr PropertySelector kAudioObjectPropertyModelName = fourCC("lmod");
constexpr PropertySelector kAudioObjectPropertyManufacturer = fourCC("lmak");
constexpr PropertySelector kAudioObjectPropertyOwnedObjects = fourCC("ownd");
constexpr PropertySelector kAudioObjectPropertyControlList = fourCC("ctrl");

// The plug-in.
constexpr PropertySelector kAudioPlugInPropertyDeviceList = fourCC("dev#");
constexpr PropertySelector kAudioPlugInPropertyBoxList = fourCC("box#");
constexpr PropertySelector kAudioPlugInPropertyTranslateUIDToBox = fourCC("uidb");
constexpr PropertySelector kAudioPlugInPropertyTranslateUIDToDevice = fourCC("uidd");
constexpr PropertySelector kAudioPlugInPropertyResourceBundle = fourCC("rsrc");

// Devices.
constexpr PropertySelector kAudioDevicePropertyDeviceUID = fourCC("uid ");
constexpr PropertySelector kAudioDevicePropertyModelUID = fourCC("muid");
constexpr PropertySelector kAudioDevicePropertyTransportType = fourCC("tran");
constexpr PropertySelector kAudioDevicePropertyRelatedDevices = fourCC("akin");
constexpr PropertySelector kAudioDevicePropertyClockDomain = fourCC("clkd");
constexpr PropertySelector kAudioDevicePropertyDeviceIsAlive = fourCC("livn");
constexpr PropertySelector kAudioDevicePropertyDeviceIsRunning = fourCC("goin");
constexpr PropertySelector kAudioDevicePropertyDeviceCanBeDefaultDevice = fourCC("dflt");
constexpr PropertySelector kAudioDevicePropertyDeviceCanBeDefaultSystemDevice = fourCC("sflt");
constexpr PropertySelector kAudioDevicePropertyLatency = fourCC("ltnc");
constexpr PropertySelector kAudioDevicePropertySafetyOffset = fourCC("saft");
constexpr PropertySelector kAudioDevicePropertyIsHidden = fourCC("hidn");
constexpr PropertySelector kAudioDevicePropertyZeroTimeStampPeriod = fourCC("ring");
constexpr PropertySelector kAudioDevicePropertyNominalSampleRate = fourCC("nsrt");
constexpr PropertySelector kAudioDevicePropertyAvailableNominalSampleRates = fourCC("nsr#");
constexpr PropertySelector kAudioDevicePropertyPreferredChannelsForStereo = fourCC("dch2");
constexpr PropertySelector kAudioDevicePropertyPreferredChannelLayout = fourCC("srnd");
constexpr PropertySelector kAudioDevicePropertyStreams = fourCC("stm#");

// Streams.
constexpr PropertySelector kAudioStreamPropertyIsActive = fourCC("sact");
constexpr PropertySelector kAudioStreamPropertyDirection = fourCC("sdir");
constexpr PropertySelector kAudioStreamPropertyTerminalType = fourCC("term");
constexpr PropertySelector kAudioStreamPropertyStartingChannel = fourCC("schn");
// Same code as kAudioDevicePropertyLatency, so only the object ID tells the two apart, and one
// switch could not hold both as cases.
constexpr PropertySelector kAudioStreamPropertyLatency = fourCC("ltnc");
constexpr PropertySelector kAudioStreamPropertyVirtualFormat = fourCC("sfmt");
constexpr PropertySelector kAudioStreamPropertyPhysicalFormat = fourCC("pft ");
constexpr PropertySelector kAudioStreamPropertyAvailableVirtualFormats = fourCC("sfma");
constexpr PropertySelector kAudioStreamPropertyAvailablePhysicalFormats = fourCC("pfta");

constexpr std::uint32_t kAudioDeviceTransportTypeVirtual = fourCC("virt");
constexpr std::uint32_t kAudioStreamTerminalTypeMicrophone = fourCC("micr");
constexpr std::uint32_t kAudioStreamTerminalTypeSpeaker = fourCC("spkr");

// ---- Values -------------------------------------------------------------------

// An immutable string handed across the interface by reference. Strings the
// driver answers are constants that live as long as the driver.
struct PlugInString {
    // The length excludes any terminator, so readers must go by it and not search for a zero byte.
    const char* bytes;
    std::size_t length;
};
using StringRef = const PlugInString*;
// A string property's value is the pointer itself, so its data size is 8 bytes whatever the text,
// and a build with 4-byte pointers stops here.
static_assert(sizeof(StringRef) == 8);

constexpr std::uint32_t kAudioFormatLinearPCM = fourCC("lpcm");
constexpr std::uint32_t kAudioFormatFlagIsFloat = 1;
constexpr std::uint32_t kAudioFormatFlagIsPacked = 8;

// For packed PCM the fields depend on one another: a packet is one frame, and a frame takes
// channels times bits divided by 8 bytes. Two interleaved channels of 32 bits give 2 * 32 / 8 = 8
// bytes for both mBytesPerFrame and mBytesPerPacket.
struct StreamBasicDescription {
    double mSampleRate;
    std::uint32_t mFormatID;
    std::uint32_t mFormatFlags;
    std::uint32_t mBytesPerPacket;
    std::uint32_t mFramesPerPacket;
    std::uint32_t mBytesPerFrame;
    std::uint32_t mChannelsPerFrame;
    std::uint32_t mBitsPerChannel;
    std::uint32_t mReserved;
};
// One double and eight 32-bit fields: 8 + 8 * 4 = 40. mReserved makes the total a multiple of 8,
// so there is no hidden tail padding.
static_assert(sizeof(StreamBasicDescription) == 40);

struct ValueRange {
    double mMinimum;
    double mMaximum;
};
static_assert(sizeof(ValueRange) == 16);

struct StreamRangedDescription {
    StreamBasicDescription mFormat;
    ValueRange mSampleRateRange;
};
static_assert(sizeof(StreamRangedDescription) == 56);

constexpr std::uint32_t kAudioChannelLayoutTag_UseChannelDescriptions = 0;
constexpr std::uint32_t kAudioChannelLabel_Left = 1;
constexpr std::uint32_t kAudioChannelLabel_Right = 2;

struct ChannelDescription {
    std::uint32_t mChannelLabel;
    std::uint32_t mChannelFlags;
    float mCoordinates[3];
};
static_assert(sizeof(ChannelDescription) == 20);

// The layout with its two descriptions inline, as the driver answers it.
struct StereoChannelLayout {
    std::uint32_t mChannelLayoutTag;
    std::uint32_t mChannelBitmap;
    std::uint32_t mNumberChannelDescriptions;
    // mNumberChannelDescriptions has to match this array's size, since a reader walks that many
    // 20-byte entries: 3 * 4 + 2 * 20 = 52 bytes in all.
    ChannelDescription mChannelDescriptions[2];
};
static_assert(sizeof(StereoChannelLayout) == 52);

// ---- IO -----------------------------------------------------------------------

using IOOperationID = std::uint32_t;
constexpr IOOperationID kAudioServerPlugInIOOperationReadInput = fourCC("read");
constexpr IOOperationID kAudioServerPlugInIOOperationWriteMix = fourCC("rite");

struct TimeStamp {
    double mSampleTime;
    std::uint64_t mHostTime;
};
static_assert(sizeof(TimeStamp) == 16);

// What the audio server tells about one IO cycle: input time is the sample time
// of the first frame read, output time that of the first frame written.
struct IOCycleInfo {
    std::uint64_t mIOCycleCounter;
    std::uint32_t mNominalIOBufferFrameSize;
    // Takes bytes 12 to 15, so the time stamps start at offset 16 on an 8-byte boundary: 16 + 3 *
    // 16 = 64.
    std::uint32_t mReserved;
    TimeStamp mCurrentTime;
    TimeStamp mInputTime;
    TimeStamp mOutputTime;
};
static_assert(sizeof(IOCycleInfo) == 64);

// ---- Interface identifiers ----------------------------------------------------

struct UUIDBytes {
    // Held in the order the text form prints them, so the byte order of the machine plays no part.
    // Wrapping the array in a struct lets QueryInterface take it by value, which a bare array
    // parameter would not.
    std::uint8_t bytes[16];
};
static_assert(sizeof(UUIDBytes) == 16);

constexpr bool operator==(const UUIDBytes& a, const UUIDBytes& b) {
    for (int i = 0; i < 16; ++i)
        if (a.bytes[i] != b.bytes[i]) return false;
    return true;
}

// 443ABAB8-E7B3-491A-B985-BEB9187030DB: the plug-in type the factory makes.
constexpr UUIDBytes kAudioServerPlugInTypeUUID{{0x44, 0x3A, 0xBA, 0xB8, 0xE7, 0xB3, 0x49, 0x1A,
                                                0xB9, 0x85, 0xBE, 0xB9, 0x18, 0x70, 0x30, 0xDB}};
// EEA5773D-CC43-49F1-8E00-8F96E7D23B17: the driver interface.
constexpr UUIDBytes kAudioServerPlugInDriverInterfaceUUID{{0xEE, 0xA5, 0x77, 0x3D, 0xCC, 0x43, 0x49, 0xF1,
                                                           0x8E, 0x00, 0x8F, 0x96, 0xE7, 0xD2, 0x3B, 0x17}};
// 00000000-0000-0000-C000-000000000046: the base interface every object answers.
constexpr UUIDBytes IUnknownUUID{{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                  0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// ---- The host's side ----------------------------------------------------------

struct HostInterface;
using HostRef = const HostInterface*;

// What the audio server offers the driver.
struct HostInterface {
    // `addresses` points to `numberAddresses` entries that are good only during the call:
    // setActive passes the address of a local variable. It calls this without holding the state
    // lock, so the host may read properties from inside it.
    Status (*PropertiesChanged)(HostRef host, ObjectID objectID, std::uint32_t numberAddresses,
                                const PropertyAddress* addresses);
};

// ---- The driver's table -------------------------------------------------------

struct DriverInterface;
// A driver reference is the address of a pointer to the table.
using DriverRef = const DriverInterface* const*;

// The slot order is part of the contract, because a call goes through a fixed offset in the table;
// entries must not be moved or inserted between others. A DriverRef takes two steps to reach a
// function, as in (*driver)->StartIO(driver, id, client), and the reference itself goes along as
// the first argument.
struct DriverInterface {
    void* reserved;
    // The first three slots take the reference as void*, matching what the factory returns, so a
    // caller can use them before it knows which interface it holds.
    Status (*QueryInterface)(void* driver, UUIDBytes interfaceID, void** outInterface);
    std::uint32_t (*AddRef)(void* driver);
    std::uint32_t (*Release)(void* driver);
    Status (*Initialize)(DriverRef driver, HostRef host);
    Status (*CreateDevice)(DriverRef driver, const void* description, const void* clientInfo,
                           ObjectID* outDeviceObjectID);
    Status (*DestroyDevice)(DriverRef driver, ObjectID deviceObjectID);
    Status (*AddDeviceClient)(DriverRef driver, ObjectID deviceObjectID, const void* clientInfo);
    Status (*RemoveDeviceClient)(DriverRef driver, ObjectID deviceObjectID, const void* clientInfo);
    Status (*PerformDeviceConfigurationChange)(DriverRef driver, ObjectID deviceObjectID,
                                               std::uint64_t changeAction, void* changeInfo);
    Status (*AbortDeviceConfigurationChange)(DriverRef driver, ObjectID deviceObjectID,
                                             std::uint64_t changeAction, void* changeInfo);
    Boolean (*HasProperty)(DriverRef driver, ObjectID objectID, ClientProcessID clientProcessID,
                           const PropertyAddress* address);
    Status (*IsPropertySettable)(DriverRef driver, ObjectID objectID, ClientProcessID clientProcessID,
                                 const PropertyAddress* address, Boolean* outIsSettable);
    Status (*GetPropertyDataSize)(DriverRef driver, ObjectID objectID, ClientProcessID clientProcessID,
                                  const PropertyAddress* address, std::uint32_t qualifierDataSize,
                                  const void* qualifierData, std::uint32_t* outDataSize);
    // inDataSize is the room in outData and outDataSize the bytes really stored, which for a list
    // can be fewer than the whole: two device IDs asked for with room for 4 bytes give one ID and
    // a size of 4.
    Status (*GetPropertyData)(DriverRef driver, ObjectID objectID, ClientProcessID clientProcessID,
                              const PropertyAddress* address, std::uint32_t qualifierDataSize,
                              const void* qualifierData, std::uint32_t inDataSize, std::uint32_t* outDataSize,
                              void* outData);
    Status (*SetPropertyData)(DriverRef driver, ObjectID objectID, ClientProcessID clientProcessID,
                              const PropertyAddress* address, std::uint32_t qualifierDataSize,
                              const void* qualifierData, std::uint32_t inDataSize, const void* inData);
    Status (*StartIO)(DriverRef driver, ObjectID deviceObjectID, std::uint32_t clientID);
    Status (*StopIO)(DriverRef driver, ObjectID deviceObjectID, std::uint32_t clientID);
    Status (*GetZeroTimeStamp)(DriverRef driver, ObjectID deviceObjectID, std::uint32_t clientID,
                               double* outSampleTime, std::uint64_t* outHostTime, std::uint64_t* outSeed);
    Status (*WillDoIOOperation)(DriverRef driver, ObjectID deviceObjectID, std::uint32_t clientID,
                                IOOperationID operationID, Boolean* outWillDo, Boolean* outWillDoInPlace);
    Status (*BeginIOOperation)(DriverRef driver, ObjectID deviceObjectID, std::uint32_t clientID,
                               IOOperationID operationID, std::uint32_t ioBufferFrameSize,
                               const IOCycleInfo* ioCycleInfo);
    // The buffers carry no size of their own; ioBufferFrameSize counts frames, so bytes come from
    // the stream's format, for instance 512 frames of 8 bytes make 4096.
    Status (*DoIOOperation)(DriverRef driver, ObjectID deviceObjectID, ObjectID streamObjectID,
                            std::uint32_t clientID, IOOperationID operationID, std::uint32_t ioBufferFrameSize,
                            const IOCycleInfo* ioCycleInfo, void* ioMainBuffer, void* ioSecondaryBuffer);
    Status (*EndIOOperation)(DriverRef driver, ObjectID deviceObjectID, std::uint32_t clientID,
                             IOOperationID operationID, std::uint32_t ioBufferFrameSize,
                             const IOCycleInfo* ioCycleInfo);
};
// Catches an entry added or dropped, but not two entries swapped, which would leave the size the
// same.
static_assert(sizeof(DriverInterface) == 23 * sizeof(void*), "a reserved slot, then the 22 operations");

// The factory the audio server looks up by name. `allocator` is unused;
// `requestedType` may be null. Answers the driver's base reference or null.
using FactoryFunction = void* (*)(void* allocator, const UUIDBytes* requestedType);
// Must be spelled exactly like the exported function below, since a lookup by name works on this
// text and the compiler does not compare the two.
constexpr const char* kFactoryName = "TessaryMicrophone_Create";

} // namespace tessary_microphone

// Declared outside the namespace with C linkage so that the symbol carries this very name without
// C++ mangling; default visibility keeps it exported when the library is built with hidden
// symbols.
extern "C" __attribute__((visibility("default"))) void* TessaryMicrophone_Create(
    void* allocator, const tessary_microphone::UUIDBytes* requestedType);
