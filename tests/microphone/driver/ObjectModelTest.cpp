/*
 * Checks the driver's object tree and the calls that work on it: reading, sizing and setting
 * properties, translating device UIDs, counting references and refusing wrong arguments. Most
 * property answers are rows of one table, which a parameterized test compares byte for byte or as
 * text. The tree test instead follows the links from the plug-in down to the streams and compares
 * them with each other. The calls go through the driver opened by DriverTest, and the host it was
 * opened with records the change reports that the setter tests count. The factory hands out one
 * shared driver object, so a test that moves a reference count or a stream's flag puts it back.
 */
#include "tests/microphone/driver/DriverFixture.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace tessary_microphone::testing {
namespace {

constexpr PropertyScope glob = kAudioObjectPropertyScopeGlobal;
constexpr PropertyScope inpt = kAudioObjectPropertyScopeInput;
constexpr PropertyScope outp = kAudioObjectPropertyScopeOutput;

// Copies the value's memory as it stands, so T must be trivially copyable, and padding bytes, if
// it had any, would take part in the comparison.
template <typename T>
std::vector<std::uint8_t> bytes(const T& value) {
    std::vector<std::uint8_t> out(sizeof(T));
    std::memcpy(out.data(), &value, sizeof(T));
    return out;
}
std::vector<std::uint8_t> u32(std::uint32_t v) { return bytes(v); }
// Four bytes an ID, in list order. The empty list skips the copy because data() may then be null,
// which memcpy must not be given even for a length of 0.
std::vector<std::uint8_t> ids(std::vector<ObjectID> list) {
    std::vector<std::uint8_t> out(list.size() * 4);
    if (!list.empty()) std::memcpy(out.data(), list.data(), out.size());
    return out;
}

// Two channels of 32 bits make 8 bytes a frame, and with one frame a packet also 8 bytes a packet.
// The whole description takes 40 bytes, so the cases with 39 are one byte short.
const StreamBasicDescription kFormat{48000.0, fourCC("lpcm"), 9, 8, 1, 8, 2, 32, 0};
// Minimum and maximum are equal: one fixed rate, not a range. With the format in front this takes
// 56 bytes, which is why a 55-byte buffer has no room for the single entry.
const StreamRangedDescription kRanged{kFormat, {48000.0, 48000.0}};
const StereoChannelLayout kLayout{0, 0, 2, {{1, 0, {0, 0, 0}}, {2, 0, {0, 0, 0}}}};

// One question to GetPropertyData and its answer. A row that expects a failure leaves `value`
// empty, since only the status is compared there.
struct Case {
    const char* name;
    ObjectID object;
    PropertySelector selector;
    PropertyScope scope;
    // Bytes offered for the answer. 256 is more than any value in the table needs and also tells
    // the test that `value` is the complete answer; a smaller number marks a short buffer.
    std::uint32_t buffer;
    Status status;
    std::vector<std::uint8_t> value; // compared byte for byte unless `text` is set
    const char* text = nullptr;      // a string answer, compared as text
};

// A text is delivered as a string reference, so its size is the 8 bytes of the pointer whatever
// its length: "Tessary" and the empty string both count 8.
std::uint32_t expectedSize(const Case& c) { return c.text ? 8 : std::uint32_t(c.value.size()); }

const Status ok = kAudioHardwareNoError;
const Status badSize = kAudioHardwareBadPropertySizeError;

// Short buffers follow two rules. A single value that does not fit is refused with badSize. A list
// is cut to the whole entries that fit and still succeeds: 7 bytes hold one 4-byte ID of {2, 5},
// so the answer is {2}, and 3 bytes hold none. A new row needs a unique name, because the name
// becomes the test's name.
const Case kCases[] = {
    // The plug-in.
    {"plugInBaseClass", 1, fourCC("bcls"), glob, 256, ok, u32(fourCC("aobj"))},
    {"plugInClass", 1, fourCC("clas"), glob, 256, ok, u32(fourCC("aplg"))},
    {"plugInOwner", 1, fourCC("stdv"), glob, 256, ok, u32(0)},
    {"plugInManufacturer", 1, fourCC("lmak"), glob, 256, ok, {}, "Tessary"},
    {"plugInOwned", 1, fourCC("ownd"), glob, 256, ok, ids({2, 5})},
    {"plugInOwnedPartial", 1, fourCC("ownd"), glob, 7, ok, ids({2})},
    {"plugInOwnedNoRoom", 1, fourCC("ownd"), glob, 3, ok, ids({})},
    {"plugInDevices", 1, fourCC("dev#"), glob, 256, ok, ids({2, 5})},
    {"plugInBoxes", 1, fourCC("box#"), glob, 256, ok, ids({})},
    {"plugInUIDToBox", 1, fourCC("uidb"), glob, 256, ok, u32(0)},
    {"plugInResourceBundle", 1, fourCC("rsrc"), glob, 256, ok, {}, ""},
    {"plugInClassShortBuffer", 1, fourCC("clas"), glob, 3, badSize, {}},
    {"plugInHasNoName", 1, fourCC("lnam"), glob, 256, kAudioHardwareUnknownPropertyError, {}},
    // The microphone device.
    {"micClass", 2, fourCC("clas"), glob, 256, ok, u32(fourCC("adev"))},
    {"micBaseClass", 2, fourCC("bcls"), glob, 256, ok, u32(fourCC("aobj"))},
    {"micOwner", 2, fourCC("stdv"), glob, 256, ok, u32(1)},
    {"micName", 2, fourCC("lnam"), glob, 256, ok, {}, "Tessary Microphone"},
    {"micManufacturer", 2, fourCC("lmak"), glob, 256, ok, {}, "Tessary"},
    {"micUID", 2, fourCC("uid "), glob, 256, ok, {}, "TessaryMicrophone_UID"},
    {"micModelUID", 2, fourCC("muid"), glob, 256, ok, {}, "TessaryMicrophone_ModelUID"},
    {"micNameShortBuffer", 2, fourCC("lnam"), glob, 7, badSize, {}},
    {"micTransport", 2, fourCC("tran"), glob, 256, ok, u32(fourCC("virt"))},
    {"micRelated", 2, fourCC("akin"), glob, 256, ok, ids({2})},
    {"micRelatedNoRoom", 2, fourCC("akin"), glob, 3, ok, ids({})},
    {"micClockDomain", 2, fourCC("clkd"), glob, 256, ok, u32(0)},
    {"micAlive", 2, fourCC("livn"), glob, 256, ok, u32(1)},
    {"micNotRunning", 2, fourCC("goin"), glob, 256, ok, u32(0)},
    {"micDefaultInput", 2, fourCC("dflt"), inpt, 256, ok, u32(1)},
    {"micDefaultGlobal", 2, fourCC("dflt"), glob, 256, ok, u32(1)},
    {"micNotDefaultOutput", 2, fourCC("dflt"), outp, 256, ok, u32(0)},
    {"micNeverSystem", 2, fourCC("sflt"), outp, 256, ok, u32(0)},
    {"micLatency", 2, fourCC("ltnc"), glob, 256, ok, u32(0)},
    {"micSafetyOffset", 2, fourCC("saft"), glob, 256, ok, u32(0)},
    {"micHidden", 2, fourCC("hidn"), glob, 256, ok, u32(0)},
    {"micControls", 2, fourCC("ctrl"), glob, 256, ok, ids({})},
    {"micPeriod", 2, fourCC("ring"), glob, 256, ok, u32(16384)},
    {"micRate", 2, fourCC("nsrt"), glob, 256, ok, bytes(48000.0)},
    {"micRateShortBuffer", 2, fourCC("nsrt"), glob, 7, badSize, {}},
    {"micRates", 2, fourCC("nsr#"), glob, 256, ok, bytes(ValueRange{48000.0, 48000.0})},
    {"micRatesNoRoom", 2, fourCC("nsr#"), glob, 15, ok, {}},
    {"micStereo", 2, fourCC("dch2"), glob, 256, ok, bytes(std::array<std::uint32_t, 2>{1, 2})},
    {"micLayout", 2, fourCC("srnd"), glob, 256, ok, bytes(kLayout)},
    {"micLayoutShortBuffer", 2, fourCC("srnd"), glob, 51, badSize, {}},
    {"micStreamsGlobal", 2, fourCC("stm#"), glob, 256, ok, ids({3, 4})},
    {"micStreamsInput", 2, fourCC("stm#"), inpt, 256, ok, ids({3})},
    {"micStreamsOutput", 2, fourCC("stm#"), outp, 256, ok, ids({4})},
    {"micStreamsPartial", 2, fourCC("stm#"), glob, 5, ok, ids({3})},
    {"micOwnedOutput", 2, fourCC("ownd"), outp, 256, ok, ids({4})},
    {"micHasNoModelName", 2, fourCC("lmod"), glob, 256, kAudioHardwareUnknownPropertyError, {}},
    // The speakers device.
    {"spkName", 5, fourCC("lnam"), glob, 256, ok, {}, "Tessary Speakers"},
    {"spkUID", 5, fourCC("uid "), glob, 256, ok, {}, "TessarySpeakers_UID"},
    {"spkModelUID", 5, fourCC("muid"), glob, 256, ok, {}, "TessarySpeakers_ModelUID"},
    {"spkOwner", 5, fourCC("stdv"), glob, 256, ok, u32(1)},
    {"spkRelated", 5, fourCC("akin"), glob, 256, ok, ids({5})},
    {"spkDefaultOutput", 5, fourCC("dflt"), outp, 256, ok, u32(1)},
    {"spkNotDefaultInput", 5, fourCC("dflt"), inpt, 256, ok, u32(0)},
    {"spkSystem", 5, fourCC("sflt"), outp, 256, ok, u32(1)},
    {"spkNotSystemForInput", 5, fourCC("sflt"), inpt, 256, ok, u32(0)},
    {"spkStreamsGlobal", 5, fourCC("stm#"), glob, 256, ok, ids({6})},
    {"spkStreamsOutput", 5, fourCC("stm#"), outp, 256, ok, ids({6})},
    {"spkStreamsInput", 5, fourCC("stm#"), inpt, 256, ok, ids({})},
    {"spkOwnedInput", 5, fourCC("ownd"), inpt, 256, ok, ids({})},
    // Streams.
    {"inClass", 3, fourCC("clas"), glob, 256, ok, u32(fourCC("astr"))},
    {"inOwner", 3, fourCC("stdv"), glob, 256, ok, u32(2)},
    {"inOwned", 3, fourCC("ownd"), glob, 256, ok, ids({})},
    {"inActive", 3, fourCC("sact"), glob, 256, ok, u32(1)},
    {"inDirection", 3, fourCC("sdir"), glob, 256, ok, u32(1)},
    {"inTerminal", 3, fourCC("term"), glob, 256, ok, u32(fourCC("micr"))},
    {"inStartingChannel", 3, fourCC("schn"), glob, 256, ok, u32(1)},
    {"inLatency", 3, fourCC("ltnc"), glob, 256, ok, u32(0)},
    {"inVirtualFormat", 3, fourCC("sfmt"), glob, 256, ok, bytes(kFormat)},
    {"inFormatShortBuffer", 3, fourCC("sfmt"), glob, 39, badSize, {}},
    {"inPhysicalFormat", 3, fourCC("pft "), glob, 256, ok, bytes(kFormat)},
    {"inVirtualFormats", 3, fourCC("sfma"), glob, 256, ok, bytes(kRanged)},
    {"inFormatsNoRoom", 3, fourCC("sfma"), glob, 39, ok, {}},
    {"inPhysicalFormatsNoRoom", 3, fourCC("pfta"), glob, 55, ok, {}},
    {"outOwner", 4, fourCC("stdv"), glob, 256, ok, u32(2)},
    {"outDirection", 4, fourCC("sdir"), glob, 256, ok, u32(0)},
    {"outTerminal", 4, fourCC("term"), glob, 256, ok, u32(fourCC("spkr"))},
    {"outPhysicalFormats", 4, fourCC("pfta"), glob, 256, ok, bytes(kRanged)},
    {"spkStreamOwner", 6, fourCC("stdv"), glob, 256, ok, u32(5)},
    {"spkStreamDirection", 6, fourCC("sdir"), glob, 256, ok, u32(0)},
    {"spkStreamTerminal", 6, fourCC("term"), glob, 256, ok, u32(fourCC("spkr"))},
    {"spkStreamActive", 6, fourCC("sact"), glob, 256, ok, u32(1)},
    {"streamUnknownSelector", 6, fourCC("zzzz"), glob, 256, kAudioHardwareUnknownPropertyError, {}},
    // Objects that do not exist.
    {"objectZero", 0, fourCC("clas"), glob, 256, kAudioHardwareBadObjectError, {}},
    {"objectSeven", 7, fourCC("clas"), glob, 256, kAudioHardwareBadObjectError, {}},
    {"objectSevenName", 7, fourCC("lnam"), glob, 256, kAudioHardwareBadObjectError, {}},
};

class PropertyTable : public DriverTest, public ::testing::WithParamInterface<Case> {};

// Puts the same question to GetPropertyData, HasProperty and GetPropertyDataSize, which must agree
// on whether the property exists.
TEST_P(PropertyTable, AnswersStatusSizeAndValue) {
    const Case& c = GetParam();
    const PropertyAnswer answer = driver().get(c.object, c.selector, c.scope, c.buffer);
    // ASSERT, because the size and bytes compared further down mean nothing when the status is not
    // the expected one.
    ASSERT_EQ(answer.status, c.status);
    const PropertyAddress address{c.selector, c.scope, 0};
    const bool exists = driver().table().HasProperty(driver().ref(), c.object, 0, &address);
    // These two statuses say that the property or the object is missing, whatever the buffer, so
    // the size call must fail with the same status and there is no value to compare.
    if (c.status == kAudioHardwareUnknownPropertyError || c.status == kAudioHardwareBadObjectError) {
        EXPECT_FALSE(exists);
        EXPECT_EQ(driver().size(c.object, c.selector, c.scope).status, c.status);
        return;
    }
    EXPECT_TRUE(exists);
    // What remains here is badSize: the property exists, only the buffer was too small, and no
    // answer came back.
    if (c.status != ok) return;
    // The bytes of such an answer are an address, which differs from run to run, so the string
    // behind it is compared.
    if (c.text) {
        EXPECT_EQ(answer.size, 8u);
        EXPECT_EQ(answer.text(), c.text);
    } else {
        EXPECT_EQ(answer.size, expectedSize(c));
        EXPECT_EQ(answer.bytes, c.value);
    }
    // Size mode reports the whole value, also where a short buffer got part of a list.
    const PropertyAnswer size = driver().size(c.object, c.selector, c.scope);
    EXPECT_EQ(size.status, ok);
    // For a cut list the row holds just the part that fitted, so its size is only a lower bound.
    // plugInOwnedPartial answers 4 bytes, while size mode reports 8 for {2, 5}.
    if (c.buffer == 256) {
        EXPECT_EQ(size.size, expectedSize(c));
    } else {
        EXPECT_GE(size.size, answer.size);
    }
}

INSTANTIATE_TEST_SUITE_P(Objects, PropertyTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The UID travels as the qualifier and the device ID comes back as the value. A UID without a
// device is no error: the status is ok and the ID is 0, also when only the case or a trailing
// space differs.
TEST_F(DriverTest, TranslatesUIDsExactly) {
    struct UIDCase {
        const char* uid; // null: a null string reference
        ObjectID device;
    };
    const UIDCase cases[] = {{"TessaryMicrophone_UID", 2},
                             {"TessarySpeakers_UID", 5},
                             {"tessarymicrophone_uid", 0},
                             {"TessaryMicrophone_UID ", 0},
                             {"", 0},
                             {nullptr, 0}};
    for (const auto& c : cases) {
        // strlen must not see a null pointer, hence the check. For the null case the qualifier
        // itself is still a valid 8-byte slot, but the reference stored in it is null; a missing
        // qualifier is tested separately below.
        PlugInString string{c.uid, c.uid ? std::strlen(c.uid) : 0};
        const StringRef ref = c.uid ? &string : nullptr;
        const PropertyAnswer answer = driver().get(1, fourCC("uidd"), glob, 4, &ref, sizeof ref);
        ASSERT_EQ(answer.status, ok) << (c.uid ? c.uid : "(null)");
        EXPECT_EQ(answer.size, 4u);
        EXPECT_EQ(answer.as<ObjectID>(), c.device) << (c.uid ? c.uid : "(null)");
    }
    // 21 is the length of the text without its terminator.
    const PlugInString mic{"TessaryMicrophone_UID", 21};
    const StringRef ref = &mic;
    // Three ways to get a size wrong: a qualifier of 4 bytes where a reference takes 8, no
    // qualifier data despite a stated size of 8, and 3 bytes of room for a 4-byte ID.
    EXPECT_EQ(driver().get(1, fourCC("uidd"), glob, 4, &ref, 4).status, badSize);
    EXPECT_EQ(driver().get(1, fourCC("uidd"), glob, 4, nullptr, 8).status, badSize);
    EXPECT_EQ(driver().get(1, fourCC("uidd"), glob, 3, &ref, sizeof ref).status, badSize);
    // The size can be asked without a qualifier, because an ID takes 4 bytes whichever UID is
    // meant.
    const PropertyAnswer size = driver().size(1, fourCC("uidd"));
    EXPECT_EQ(size.status, ok);
    EXPECT_EQ(size.size, 4u);
}

// Walks the tree from the plug-in as an audio server would and checks that
// every link agrees with the one it mirrors.
TEST_F(DriverTest, ObjectTreeIsConsistent) {
    const auto& d = driver();
    const std::vector<ObjectID> devices = d.ids(1, fourCC("dev#"));
    // The plug-in owns nothing besides its devices, so both lists must match, order included.
    EXPECT_EQ(devices, d.ids(1, fourCC("ownd")));
    ASSERT_EQ(devices.size(), 2u);
    // Collects each object reached on the walk, starting with the plug-in itself, for the
    // comparison at the end.
    std::set<ObjectID> seen{1};
    EXPECT_EQ(d.u32(1, fourCC("bcls")), fourCC("aobj"));
    for (ObjectID device : devices) {
        SCOPED_TRACE("device " + std::to_string(device));
        seen.insert(device);
        EXPECT_EQ(d.u32(device, fourCC("clas")), fourCC("adev"));
        EXPECT_EQ(d.u32(device, fourCC("bcls")), fourCC("aobj"));
        EXPECT_EQ(d.u32(device, fourCC("stdv")), 1u);
        // A round trip: the UID a device reports must lead back to that same device.
        EXPECT_EQ(d.deviceForUID(d.text(device, fourCC("uid "))), device);
        const std::vector<ObjectID> related = d.ids(device, fourCC("akin"));
        EXPECT_NE(std::find(related.begin(), related.end(), device), related.end());

        // A device owns nothing but streams, so the two lists must agree in each scope.
        for (PropertyScope scope : {glob, inpt, outp})
            EXPECT_EQ(d.ids(device, fourCC("ownd"), scope), d.ids(device, fourCC("stm#"), scope));
        const auto input = d.ids(device, fourCC("stm#"), inpt);
        const auto output = d.ids(device, fourCC("stm#"), outp);
        // Input streams come first in the global list. The comparison is on vectors, so a driver
        // that listed the output first would fail even with the same streams.
        std::vector<ObjectID> both = input;
        both.insert(both.end(), output.begin(), output.end());
        EXPECT_EQ(both, d.ids(device, fourCC("stm#"), glob));
        for (ObjectID stream : both) {
            SCOPED_TRACE("stream " + std::to_string(stream));
            // insert reports false for an ID already in the set, so a stream listed under two
            // devices, or one sharing an ID with a device, fails here.
            EXPECT_TRUE(seen.insert(stream).second) << "a stream has one owner";
            EXPECT_EQ(d.u32(stream, fourCC("clas")), fourCC("astr"));
            EXPECT_EQ(d.u32(stream, fourCC("stdv")), device);
            // The direction is derived from the list the stream came from and then compared with
            // what the stream says of itself: 1 for input, 0 for output.
            const bool isInput = std::find(input.begin(), input.end(), stream) != input.end();
            EXPECT_EQ(d.u32(stream, fourCC("sdir")), isInput ? 1u : 0u);
            // Both pairs, the virtual and the physical format, follow the same rule: the current
            // format must be among the available ones.
            for (auto [current, available] : {std::pair{fourCC("sfmt"), fourCC("sfma")},
                                              std::pair{fourCC("pft "), fourCC("pfta")}}) {
                const auto format = d.get(stream, current).as<StreamBasicDescription>();
                const PropertyAnswer list = d.get(stream, available);
                bool found = false;
                // Steps over whole entries only; a remainder shorter than one entry is never read.
                for (std::size_t at = 0; at + sizeof(StreamRangedDescription) <= list.size;
                     at += sizeof(StreamRangedDescription)) {
                    StreamRangedDescription ranged;
                    // Copied out because the byte vector promises no alignment for a structure
                    // that holds doubles.
                    std::memcpy(&ranged, list.bytes.data() + at, sizeof ranged);
                    // An entry counts when its format equals the current one in every byte and the
                    // current rate lies in its range, both ends included. Earlier hits are kept by
                    // the `found ||`.
                    found = found || (std::memcmp(&ranged.mFormat, &format, sizeof format) == 0 &&
                                      format.mSampleRate >= ranged.mSampleRateRange.mMinimum &&
                                      format.mSampleRate <= ranged.mSampleRateRange.mMaximum);
                }
                EXPECT_TRUE(found);
            }
        }
    }
    // Comparing the whole set catches an object that no link reaches as well as one that should
    // not be there.
    EXPECT_EQ(seen, (std::set<ObjectID>{1, 2, 3, 4, 5, 6}));
}

// The driver is one object for the whole process, so the test measures the count it finds, checks
// changes relative to it and restores it at the end.
TEST_F(DriverTest, FactoryAndReferenceCounts) {
    // Three bytes set and the rest zero: an ID that is neither the plug-in type nor one of the
    // interfaces asked for below.
    const UUIDBytes other{{1, 2, 3}};
    EXPECT_EQ(TessaryMicrophone_Create(nullptr, nullptr), nullptr);
    EXPECT_EQ(TessaryMicrophone_Create(nullptr, &other), nullptr);
    // The factory goes by the plug-in type. The driver interface's ID is refused here although
    // QueryInterface accepts it further down.
    EXPECT_EQ(TessaryMicrophone_Create(nullptr, &kAudioServerPlugInDriverInterfaceUUID), nullptr);
    void* base = TessaryMicrophone_Create(nullptr, &kAudioServerPlugInTypeUUID);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(TessaryMicrophone_Create(nullptr, &kAudioServerPlugInTypeUUID), base);

    const DriverInterface& t = driver().table();
    // AddRef returns the new count, so one less is the count before the call. If it returns 3,
    // `before` is 2, and the Release that follows must return 2 again.
    const std::uint32_t before = t.AddRef(base) - 1; // the factory itself counts nothing
    EXPECT_EQ(t.Release(base), before);

    void* out = nullptr;
    EXPECT_EQ(t.QueryInterface(base, other, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(t.AddRef(base), before + 1) << "a refused query adds no reference";
    EXPECT_EQ(t.Release(base), before);
    // Each accepted query hands out the same pointer and adds a reference, so the count stands at
    // before + 2 after the loop and takes two releases to come back.
    for (const UUIDBytes& id : {IUnknownUUID, kAudioServerPlugInDriverInterfaceUUID}) {
        EXPECT_EQ(t.QueryInterface(base, id, &out), ok);
        EXPECT_EQ(out, base);
    }
    EXPECT_EQ(t.Release(base), before + 1);
    EXPECT_EQ(t.Release(base), before);
    EXPECT_EQ(t.QueryInterface(base, IUnknownUUID, nullptr), kAudioHardwareIllegalOperationError);

    // Down to zero and past it: the count stays at zero and nothing is freed.
    for (std::uint32_t n = before; n > 0; --n) t.Release(base);
    EXPECT_EQ(t.Release(base), 0u);
    EXPECT_EQ(t.Release(base), 0u);
    // Counting resumes at 1, not at a negative number made up by the extra releases, and the
    // driver still answers.
    EXPECT_EQ(t.AddRef(base), 1u);
    EXPECT_EQ(driver().u32(2, fourCC("livn")), 1u);
    // Restores the count for whoever still holds a reference. With `before` at 3, the AddRef above
    // made it 1 and this loop adds the other two.
    for (std::uint32_t n = 1; n < before; ++n) t.AddRef(base);
}

// A reference the driver did not hand out must be turned away by each entry point in the table
// before anything else is looked at.
TEST_F(DriverTest, ForeignReferenceIsRefusedEverywhere) {
    const DriverInterface& t = driver().table();
    // A second pointer to the very same table. Only the address of this local variable differs
    // from the real reference, so a check of the table behind it would not notice; the driver has
    // to compare the reference itself.
    const DriverInterface* fakePointer = &t;
    const DriverRef foreign = &fakePointer;
    void* foreignBase = &fakePointer;
    void* out = nullptr;
    const PropertyAddress address{fourCC("clas"), glob, 0};
    std::uint32_t size = 0, value = 0;
    Boolean flag = 0;
    ObjectID created = 0;
    double sample = 0;
    std::uint64_t host = 0, seed = 0;
    IOCycleInfo cycle{};
    float frame[2] = {1, 1};
    // AddRef, Release and HasProperty return no status, so their refusal is a plain 0.
    // QueryInterface does return one, and it differs from that of the calls below.
    EXPECT_EQ(t.QueryInterface(foreignBase, IUnknownUUID, &out), kAudioHardwareIllegalOperationError);
    EXPECT_EQ(t.AddRef(foreignBase), 0u);
    EXPECT_EQ(t.Release(foreignBase), 0u);
    EXPECT_EQ(t.HasProperty(foreign, 2, 0, &address), 0);
    // The device and stream numbers are real ones, so the refusal must come from the reference.
    // CreateDevice and DestroyDevice show the order: with the driver's own reference they answer
    // that the operation is unsupported, here the bad object comes first.
    const Status statuses[] = {
        t.Initialize(foreign, nullptr),
        t.CreateDevice(foreign, nullptr, nullptr, &created),
        t.DestroyDevice(foreign, 2),
        t.AddDeviceClient(foreign, 2, nullptr),
        t.RemoveDeviceClient(foreign, 2, nullptr),
        t.PerformDeviceConfigurationChange(foreign, 2, 0, nullptr),
        t.AbortDeviceConfigurationChange(foreign, 2, 0, nullptr),
        t.IsPropertySettable(foreign, 2, 0, &address, &flag),
        t.GetPropertyDataSize(foreign, 2, 0, &address, 0, nullptr, &size),
        t.GetPropertyData(foreign, 2, 0, &address, 0, nullptr, 4, &size, &value),
        t.SetPropertyData(foreign, 2, 0, &address, 0, nullptr, 4, &value),
        t.StartIO(foreign, 2, 0),
        t.StopIO(foreign, 2, 0),
        t.GetZeroTimeStamp(foreign, 2, 0, &sample, &host, &seed),
        t.WillDoIOOperation(foreign, 2, 0, kAudioServerPlugInIOOperationReadInput, &flag, &flag),
        t.BeginIOOperation(foreign, 2, 0, kAudioServerPlugInIOOperationReadInput, 1, &cycle),
        t.DoIOOperation(foreign, 2, 3, 0, kAudioServerPlugInIOOperationReadInput, 1, &cycle, frame, nullptr),
        t.EndIOOperation(foreign, 2, 0, kAudioServerPlugInIOOperationReadInput, 1, &cycle),
    };
    for (Status status : statuses) EXPECT_EQ(status, kAudioHardwareBadObjectError);
    EXPECT_EQ(frame[0], 1.0f) << "a foreign read must not touch the buffer";
}

// Device calls tell three kinds of number apart from a device: the plug-in (1), streams (3 and 6)
// and an object that does not exist (7). All are refused alike.
TEST_F(DriverTest, DeviceOperationsAcceptOnlyTheDevices) {
    const DriverInterface& t = driver().table();
    const DriverRef ref = driver().ref();
    ObjectID created = 0;
    // The device list is fixed, so creating and destroying are unsupported even for a device that
    // exists.
    EXPECT_EQ(t.CreateDevice(ref, nullptr, nullptr, &created), kAudioHardwareUnsupportedOperationError);
    EXPECT_EQ(t.DestroyDevice(ref, 2), kAudioHardwareUnsupportedOperationError);
    for (ObjectID object : {1u, 2u, 3u, 5u, 6u, 7u}) {
        const Status expected = object == 2 || object == 5 ? ok : kAudioHardwareBadObjectError;
        EXPECT_EQ(t.AddDeviceClient(ref, object, nullptr), expected) << object;
        EXPECT_EQ(t.RemoveDeviceClient(ref, object, nullptr), expected) << object;
        EXPECT_EQ(t.PerformDeviceConfigurationChange(ref, object, 0, nullptr), expected) << object;
        EXPECT_EQ(t.AbortDeviceConfigurationChange(ref, object, 0, nullptr), expected) << object;
    }
    const PropertyAddress address{fourCC("clas"), glob, 0};
    std::uint32_t size = 0;
    // Device and selector are valid here, so each status is caused by the one null pointer: the
    // address, the size output or the data output.
    EXPECT_EQ(t.GetPropertyDataSize(ref, 2, 0, nullptr, 0, nullptr, &size), kAudioHardwareIllegalOperationError);
    EXPECT_EQ(t.GetPropertyDataSize(ref, 2, 0, &address, 0, nullptr, nullptr), kAudioHardwareIllegalOperationError);
    EXPECT_EQ(t.GetPropertyData(ref, 2, 0, &address, 0, nullptr, 4, &size, nullptr),
              kAudioHardwareIllegalOperationError);
    // With no status to return, a null address simply means that the property is not there.
    EXPECT_EQ(t.HasProperty(ref, 2, 0, nullptr), 0);
}

TEST_F(DriverTest, OnlyFormatsActivityAndRateAreSettable) {
    struct SettableCase {
        ObjectID object;
        PropertySelector selector;
        Status status;
        bool settable;
    };
    // An existing property that cannot be set is no error: the call succeeds and the flag is 0.
    // Only a missing property or object fails, with the same statuses as a read.
    const SettableCase cases[] = {
        {3, fourCC("sfmt"), ok, true},  {4, fourCC("pft "), ok, true},  {6, fourCC("sact"), ok, true},
        {2, fourCC("nsrt"), ok, true},  {5, fourCC("nsrt"), ok, true},  {2, fourCC("lnam"), ok, false},
        {3, fourCC("sdir"), ok, false}, {1, fourCC("dev#"), ok, false}, {1, fourCC("uidd"), ok, false},
        {2, fourCC("zzzz"), kAudioHardwareUnknownPropertyError, false},
        {7, fourCC("sfmt"), kAudioHardwareBadObjectError, false},
    };
    for (const auto& c : cases) {
        const PropertyAddress address{c.selector, glob, 0};
        // 2 equals neither false nor true in the comparison below, so a flag the driver did not
        // write fails both ways.
        Boolean flag = 2;
        EXPECT_EQ(driver().table().IsPropertySettable(driver().ref(), c.object, 0, &address, &flag), c.status);
        if (c.status == ok) {
            EXPECT_EQ(flag, c.settable) << c.object << " " << c.selector;
        }
    }
    const PropertyAddress address{fourCC("sfmt"), glob, 0};
    EXPECT_EQ(driver().table().IsPropertySettable(driver().ref(), 3, 0, &address, nullptr),
              kAudioHardwareIllegalOperationError);
}

// Returns a changed copy, so kFormat stays as it is for the other rows. A plain function pointer
// is enough because the lambdas passed in capture nothing.
StreamBasicDescription with(void (*change)(StreamBasicDescription&)) {
    StreamBasicDescription format = kFormat;
    change(format);
    return format;
}

// Tries accepted and refused writes in one run, then reads the formats and the rate back to show
// that neither kind left a trace.
TEST_F(DriverTest, SettingPropertiesChangesNothingButActivity) {
    struct SetCase {
        const char* name;
        ObjectID object;
        PropertySelector selector;
        std::vector<std::uint8_t> data;
        Status status;
    };
    // A format is compared field by field except for mReserved, so 7 there is still accepted. Size
    // is checked as well: 39 bytes for a format, 4 for a rate that takes 8, and 2 for a flag are
    // refused with badSize. Another rate answers an illegal operation, whereas another format has
    // a status of its own. A known property that cannot be set is unsupported, which differs from
    // an unknown one.
    const SetCase cases[] = {
        {"theFormat", 3, fourCC("sfmt"), bytes(kFormat), ok},
        {"theFormatPhysical", 6, fourCC("pft "), bytes(kFormat), ok},
        {"reservedIgnored", 4, fourCC("sfmt"), bytes(with([](auto& f) { f.mReserved = 7; })), ok},
        {"otherRate", 3, fourCC("sfmt"), bytes(with([](auto& f) { f.mSampleRate = 44100; })),
         kAudioDeviceUnsupportedFormatError},
        {"integer", 3, fourCC("pft "), bytes(with([](auto& f) { f.mFormatFlags = 12; })),
         kAudioDeviceUnsupportedFormatError},
        {"mono", 4, fourCC("sfmt"), bytes(with([](auto& f) { f.mChannelsPerFrame = 1; })),
         kAudioDeviceUnsupportedFormatError},
        // Formats the driver cannot take, which it would otherwise accept and ignore.
        {"nonInterleaved", 3, fourCC("sfmt"), bytes(with([](auto& f) { f.mFormatFlags = 9 | 32; })),
         kAudioDeviceUnsupportedFormatError},
        {"bigEndian", 3, fourCC("sfmt"), bytes(with([](auto& f) { f.mFormatFlags = 9 | 2; })),
         kAudioDeviceUnsupportedFormatError},
        {"wideFrames", 4, fourCC("pft "),
         bytes(with([](auto& f) { f.mBytesPerFrame = f.mBytesPerPacket = 16; })), kAudioDeviceUnsupportedFormatError},
        {"formatShort", 3, fourCC("sfmt"), std::vector<std::uint8_t>(39), badSize},
        {"rate48k", 2, fourCC("nsrt"), bytes(48000.0), ok},
        {"rate44k", 5, fourCC("nsrt"), bytes(44100.0), kAudioHardwareIllegalOperationError},
        {"rateShort", 2, fourCC("nsrt"), u32(48000), badSize},
        {"activeShort", 3, fourCC("sact"), std::vector<std::uint8_t>(2), badSize},
        {"name", 2, fourCC("lnam"), std::vector<std::uint8_t>(8), kAudioHardwareUnsupportedOperationError},
        {"deviceList", 1, fourCC("dev#"), ids({2}), kAudioHardwareUnsupportedOperationError},
        {"unknown", 2, fourCC("zzzz"), u32(0), kAudioHardwareUnknownPropertyError},
        {"noObject", 7, fourCC("sfmt"), bytes(kFormat), kAudioHardwareBadObjectError},
    };
    for (const auto& c : cases) {
        const PropertyAddress address{c.selector, glob, 0};
        EXPECT_EQ(driver().table().SetPropertyData(driver().ref(), c.object, 0, &address, 0, nullptr,
                                                   std::uint32_t(c.data.size()), c.data.data()),
                  c.status)
            << c.name;
    }
    const PropertyAddress address{fourCC("sfmt"), glob, 0};
    // The size of 40 is right for a format, so it is the null data pointer alone that is refused.
    EXPECT_EQ(driver().table().SetPropertyData(driver().ref(), 3, 0, &address, 0, nullptr, 40, nullptr),
              kAudioHardwareIllegalOperationError);
    for (ObjectID stream : {3u, 4u, 6u})
        EXPECT_EQ(driver().get(stream, fourCC("sfmt")).bytes, bytes(kFormat));
    EXPECT_EQ(driver().get(2, fourCC("nsrt")).as<double>(), 48000.0);
    // Accepted writes are not reported either: they set what was already there, and the host hears
    // only of real changes.
    EXPECT_TRUE(host_.changes().empty());
}

// Stream 4 goes off and on again, each step written twice. The repeated write changes nothing and
// so must not reach the host; the stream is active again at the end.
TEST_F(DriverTest, ActivityChangeIsReportedOnceToTheHost) {
    // Any nonzero number should switch the stream on, so 5 stands for on as much as 1 does.
    const std::uint32_t off = 0, on = 1, alsoOn = 5;
    EXPECT_EQ(driver().set(4, fourCC("sact"), off), ok);
    EXPECT_EQ(driver().u32(4, fourCC("sact")), 0u);
    EXPECT_EQ(driver().u32(3, fourCC("sact")), 1u) << "each stream has its own flag";
    EXPECT_EQ(driver().set(4, fourCC("sact"), off), ok);
    // A copy taken after both writes of 0. One entry means that the first was reported and the
    // second was not.
    auto changes = host_.changes();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].objectID, 4u);
    ASSERT_EQ(changes[0].addresses.size(), 1u);
    EXPECT_EQ(changes[0].addresses[0].mSelector, fourCC("sact"));
    EXPECT_EQ(changes[0].addresses[0].mScope, glob);
    EXPECT_EQ(changes[0].addresses[0].mElement, 0u);

    // The 5 turns the stream on and is reported; the 1 that follows finds it on already. The
    // driver keeps a flag and not the number, so the value read back is 1.
    EXPECT_EQ(driver().set(4, fourCC("sact"), alsoOn), ok);
    EXPECT_EQ(driver().set(4, fourCC("sact"), on), ok);
    EXPECT_EQ(driver().u32(4, fourCC("sact")), 1u);
    // The record is never emptied in between: one report for off and one for on make two.
    EXPECT_EQ(host_.changes().size(), 2u);
}

} // namespace
} // namespace tessary_microphone::testing
