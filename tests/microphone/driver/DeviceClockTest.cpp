/*
 * Checks the driver's device clock and IO entry points through the plug-in's function table, with
 * a host clock that moves when a test sets it. The first start of a device fixes its anchor at the
 * current host time, and GetZeroTimeStamp must then answer with the latest whole period of 16384
 * frames begun since that anchor. A clock test therefore sets the time, starts IO, moves the time
 * on and compares the reading. The last two tests cover refused objects, null outputs and the IO
 * operations a device takes on.
 */
#include "tests/microphone/driver/DriverFixture.hpp"

#include <string>

namespace tessary_microphone::testing {
namespace {

struct Reading {
    double sampleTime;
    std::uint64_t hostTime;
    std::uint64_t seed;
};

class DeviceClockTest : public DriverTest {
protected:
    // The clock moves before the question, so the answer belongs to exactly `now`. A failing
    // status is recorded but the reading still comes back; its sample time of -1, which no test
    // here expects, then shows that nothing was written.
    Reading zeroAt(std::uint64_t now, ObjectID device = kObjectIDMicrophoneDevice) {
        FakeHostClock::set(now);
        Reading r{-1, 0, 0};
        EXPECT_EQ(driver().table().GetZeroTimeStamp(driver().ref(), device, 0, &r.sampleTime, &r.hostTime, &r.seed),
                  kAudioHardwareNoError);
        return r;
    }
};

// Both host fields count from the anchor, so a case does not depend on kStart; the test adds it
// back before comparing.
struct Step {
    std::uint64_t sinceAnchor; // host ticks after the first start
    double sampleTime;
    std::uint64_t hostSinceAnchor;
};

struct ClockCase {
    const char* name;
    Timebase timebase;
    std::vector<Step> steps; // asked in order on one running device
};

constexpr std::uint64_t P = 16384 * 500; // one period at 500 ticks a frame
// At 1 ns a tick a period is 341333333.33 ticks; starts are truncated to whole
// ticks, and the third lands on a whole one.
constexpr std::uint64_t nsPeriod3 = 1024000000;

// The answer follows from the whole periods elapsed. At 4 * P + 3 four have begun, giving sample
// 65536 at host offset 4 * P. In nanosecond ticks the second period starts at 682666666.67,
// reported as 682666666.
const ClockCase kClockCases[] = {
    {"fiveHundredTicksAFrame",
     kFiveHundredTicksAFrame,
     {{0, 0, 0},
      {1, 0, 0},
      {P - 1, 0, 0},
      {P, 16384, P},
      {P + 1, 16384, P},
      {2 * P - 1, 16384, P},
      // A call late by more than a period lands on the current period at once.
      {4 * P + 3, 4 * 16384, 4 * P},
      {4 * P + 4, 4 * 16384, 4 * P},
      // The Mac slept for about two hours.
      {50000 * P + 17, 50000.0 * 16384, 50000 * P}}},
    {"nanosecondTicks",
     Timebase{1, 1},
     {{341333332, 0, 0},
      {341333333, 16384, 341333333},
      {nsPeriod3 - 1, 2 * 16384, 682666666},
      {nsPeriod3, 3 * 16384, nsPeriod3}}},
};

class ClockTable : public DeviceClockTest, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(ClockTable, AnswersThePeriodThatHasBegun) {
    const ClockCase& c = GetParam();
    // SetUp has already opened the driver with the default timebase; it is opened again with this
    // case's before the device starts.
    openWith(c.timebase);
    FakeHostClock::set(kStart);
    startIO(kObjectIDMicrophoneDevice);
    for (const Step& step : c.steps) {
        SCOPED_TRACE("at anchor + " + std::to_string(step.sinceAnchor));
        const Reading r = zeroAt(kStart + step.sinceAnchor);
        EXPECT_EQ(r.sampleTime, step.sampleTime);
        EXPECT_EQ(r.hostTime, kStart + step.hostSinceAnchor);
        EXPECT_EQ(r.seed, 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Timebases, ClockTable, ::testing::ValuesIn(kClockCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceClockTest, OnlyTheFirstStartAnchorsAndEachDeviceHasItsOwnClock) {
    startIO(kObjectIDMicrophoneDevice);
    EXPECT_EQ(driver().u32(2, fourCC("goin")), 1u);
    EXPECT_EQ(driver().u32(5, fourCC("goin")), 0u);
    EXPECT_EQ(zeroAt(kStart + 2 * P).sampleTime, 2 * 16384.0);

    FakeHostClock::set(kStart + P / 2);
    startIO(kObjectIDSpeakersDevice);
    startIO(kObjectIDMicrophoneDevice); // a second client: counts, keeps the anchor
    // Two starts less one stop leave one client, so the device must still count as running.
    stopIO(kObjectIDMicrophoneDevice);
    EXPECT_EQ(driver().u32(2, fourCC("goin")), 1u);
    const Reading mic = zeroAt(kStart + 2 * P + 1);
    EXPECT_EQ(mic.sampleTime, 2 * 16384.0);
    EXPECT_EQ(mic.hostTime, kStart + 2 * P);
    // The speakers were anchored half a period later: 1.5 * P + 1 ticks have passed for them, so
    // one period has begun where the microphone has two.
    const Reading speakers = zeroAt(kStart + 2 * P + 1, kObjectIDSpeakersDevice);
    EXPECT_EQ(speakers.sampleTime, 16384.0);
    EXPECT_EQ(speakers.hostTime, kStart + P / 2 + P);

    // After every stop the clock stands; the next first start begins again at 0.
    stopIO(kObjectIDMicrophoneDevice);
    EXPECT_EQ(driver().u32(2, fourCC("goin")), 0u);
    EXPECT_EQ(driver().table().StopIO(driver().ref(), 2, 0), kAudioHardwareNoError) << "a stop at 0 stays at 0";
    EXPECT_EQ(driver().u32(2, fourCC("goin")), 0u);
    // Off the old period grid on purpose: the old anchor would answer 10 * 16384 at kStart + 10 *
    // P, the new one answers 0 at exactly this tick.
    const std::uint64_t later = kStart + 10 * P + 123;
    FakeHostClock::set(later);
    startIO(kObjectIDMicrophoneDevice);
    const Reading again = zeroAt(later + 1);
    EXPECT_EQ(again.sampleTime, 0.0);
    EXPECT_EQ(again.hostTime, later);
    EXPECT_EQ(again.seed, 1u);
}

TEST_F(DeviceClockTest, IOOperationsRefuseOtherObjectsAndNullOutputs) {
    const auto& t = driver().table();
    const auto ref = driver().ref();
    double sample = 0;
    std::uint64_t host = 0, seed = 0;
    IOCycleInfo cycle{};
    float frame[2] = {};
    // The plug-in, the three streams and two numbers that name no object: an object that exists is
    // refused too when it is not a device.
    for (ObjectID object : {0u, 1u, 3u, 4u, 6u, 7u}) {
        EXPECT_EQ(t.StartIO(ref, object, 0), kAudioHardwareBadObjectError);
        EXPECT_EQ(t.StopIO(ref, object, 0), kAudioHardwareBadObjectError);
        EXPECT_EQ(t.GetZeroTimeStamp(ref, object, 0, &sample, &host, &seed), kAudioHardwareBadObjectError);
        EXPECT_EQ(t.WillDoIOOperation(ref, object, 0, kAudioServerPlugInIOOperationReadInput, nullptr, nullptr),
                  kAudioHardwareBadObjectError);
        EXPECT_EQ(t.BeginIOOperation(ref, object, 0, kAudioServerPlugInIOOperationReadInput, 1, &cycle),
                  kAudioHardwareBadObjectError);
        EXPECT_EQ(t.DoIOOperation(ref, object, 3, 0, kAudioServerPlugInIOOperationReadInput, 1, &cycle, frame, nullptr),
                  kAudioHardwareBadObjectError);
        EXPECT_EQ(t.EndIOOperation(ref, object, 0, kAudioServerPlugInIOOperationReadInput, 1, &cycle),
                  kAudioHardwareBadObjectError);
    }
    EXPECT_EQ(t.GetZeroTimeStamp(ref, 2, 0, nullptr, &host, &seed), kAudioHardwareIllegalOperationError);
    EXPECT_EQ(t.GetZeroTimeStamp(ref, 5, 0, &sample, &host, nullptr), kAudioHardwareIllegalOperationError);
}

// An operation the device does not take on is no error: the call succeeds and says so through
// willDo, while inPlace is 1 either way.
TEST_F(DeviceClockTest, WillDoOnlyReadInputAndWriteMixInPlace) {
    const struct {
        IOOperationID operation;
        Boolean willDo;
    } cases[] = {{kAudioServerPlugInIOOperationReadInput, 1},
                 {kAudioServerPlugInIOOperationWriteMix, 1},
                 {fourCC("mixo"), 0},
                 {fourCC("proc"), 0},
                 {0, 0}};
    for (ObjectID device : {2u, 5u})
        for (const auto& c : cases) {
            // 9 is neither answer, so an output the driver leaves unwritten fails the checks
            // below.
            Boolean willDo = 9, inPlace = 9;
            EXPECT_EQ(driver().table().WillDoIOOperation(driver().ref(), device, 0, c.operation, &willDo, &inPlace),
                      kAudioHardwareNoError);
            EXPECT_EQ(willDo, c.willDo) << c.operation;
            EXPECT_EQ(inPlace, 1);
            EXPECT_EQ(driver().table().WillDoIOOperation(driver().ref(), device, 0, c.operation, nullptr, nullptr),
                      kAudioHardwareNoError);
        }
}

} // namespace
} // namespace tessary_microphone::testing
