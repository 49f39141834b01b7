#include "TessaryMicrophone/LoopbackRing.hpp"
#include "tests/microphone/driver/DriverFixture.hpp"

#include <cmath>
#include <limits>
#include <vector>

namespace tessary_microphone::testing {
namespace {

using Frames = std::vector<float>; // two floats a frame

// Frames no one could mistake for silence or for another write: frame i of
// write `tag` holds tag * 1e6 + i + 1 on the left and its negation on the right.
Frames tagged(int tag, std::uint32_t count) {
    Frames out(count * 2);
    for (std::uint32_t i = 0; i < count; ++i) {
        out[2 * i] = float(tag * 1'000'000 + int(i) + 1);
        out[2 * i + 1] = -out[2 * i];
    }
    return out;
}

Frames silence(std::uint32_t count) { return Frames(count * 2, 0.0f); }

Frames slice(const Frames& frames, std::uint32_t from, std::uint32_t count) {
    return Frames(frames.begin() + 2 * from, frames.begin() + 2 * (from + count));
}

Frames concat(Frames a, const Frames& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class LoopbackRingTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        startIO(kObjectIDMicrophoneDevice); // the first start empties the ring
        ASSERT_EQ(gWrittenEnd, 0);
    }

    Status doIO(ObjectID device, ObjectID stream, IOOperationID operation, double sampleTime, std::uint32_t count,
                void* buffer) {
        IOCycleInfo cycle{};
        cycle.mInputTime.mSampleTime = sampleTime;
        cycle.mOutputTime.mSampleTime = sampleTime;
        return driver().table().DoIOOperation(driver().ref(), device, stream, 0, operation, count, &cycle, buffer,
                                              nullptr);
    }

    void write(double sampleTime, Frames frames, ObjectID stream = kObjectIDMicrophoneOutputStream) {
        ASSERT_EQ(doIO(kObjectIDMicrophoneDevice, stream, kAudioServerPlugInIOOperationWriteMix, sampleTime,
                       std::uint32_t(frames.size() / 2), frames.data()),
                  kAudioHardwareNoError);
    }

    Frames read(double sampleTime, std::uint32_t count) {
        Frames out(count * 2, 123.0f); // not silence: the read must clear it
        EXPECT_EQ(doIO(kObjectIDMicrophoneDevice, kObjectIDMicrophoneInputStream,
                       kAudioServerPlugInIOOperationReadInput, sampleTime, count, out.data()),
                  kAudioHardwareNoError);
        return out;
    }
};

TEST_F(LoopbackRingTest, ReadsBackWhatWasWrittenAtTheSameSampleTimes) {
    const Frames sound = tagged(1, 512);
    write(1000, sound);
    EXPECT_EQ(read(1000, 512), sound);
    EXPECT_EQ(read(1000, 512), sound) << "reading consumes nothing";
    EXPECT_EQ(read(1256, 512), concat(slice(sound, 256, 256), silence(256)));
    EXPECT_EQ(read(744, 512), concat(silence(256), slice(sound, 0, 256)));
    // The audio server's times are truncated toward zero.
    EXPECT_EQ(read(1000.9, 512), sound);
    write(-0.5, tagged(2, 4)); // lands at 0, so the written end moves back to 4
    EXPECT_EQ(read(0, 4), tagged(2, 4));
}

TEST_F(LoopbackRingTest, WrapsAroundTheEndOfTheRing) {
    const Frames sound = tagged(1, 16);
    write(65536 - 6, sound);
    EXPECT_EQ(Frames(gStore + 2 * (65536 - 6), gStore + 2 * 65536), slice(sound, 0, 6));
    EXPECT_EQ(Frames(gStore, gStore + 2 * 10), slice(sound, 6, 10));
    EXPECT_EQ(read(65536 - 6, 16), sound);
}

TEST_F(LoopbackRingTest, GapsAndJumpsForwardAreSilence) {
    const Frames full = tagged(1, 65536);
    write(0, full); // every slot holds old sound now

    write(65536 + 1000, tagged(2, 100));
    EXPECT_EQ(read(65536, 1000), silence(1000)) << "the gap must not replay the last lap";
    EXPECT_EQ(read(1100, 1000), slice(full, 1100, 1000)) << "frames still inside the ring stay";
    EXPECT_EQ(read(65536 + 1000, 100), tagged(2, 100));

    // A jump of a whole ring clears everything, also slots the write does not reach.
    const std::int64_t end = gWrittenEnd;
    write(double(end + 65536), tagged(3, 64));
    EXPECT_EQ(read(double(end + 64), 4096), silence(4096));
    EXPECT_EQ(read(double(end + 65536), 64), tagged(3, 64));
}

TEST_F(LoopbackRingTest, JumpsBackLeaveNoSoundOfTheAbandonedTimeline) {
    struct JumpCase {
        const char* name;
        std::uint32_t firstCount; // written at 0
        std::int64_t back;        // where the second write lands
        std::uint32_t secondCount;
    };
    const JumpCase cases[] = {
        {"overlapping", 4096, 1024, 1024},
        {"exactlyOneRing", 65536, 0, 100},
        {"moreThanARing", 65536, -70000, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackRing::empty();
        const Frames first = tagged(1, c.firstCount);
        const Frames second = tagged(2, c.secondCount);
        write(0, first);
        write(double(c.back), second);
        const std::int64_t end = c.back + c.secondCount;
        ASSERT_EQ(gWrittenEnd, end);
        // The whole readable window: the second write, the first write's frames
        // before it (still sound of those very times), and silence elsewhere; the
        // slots past the new end held later times and must not come back one
        // ring earlier.
        const std::int64_t windowStart = end - 65536;
        Frames expected = silence(65536);
        for (std::int64_t time = 0; time < std::min<std::int64_t>(c.back, c.firstCount); ++time)
            if (time >= windowStart) {
                expected[2 * (time - windowStart)] = first[2 * time];
                expected[2 * (time - windowStart) + 1] = first[2 * time + 1];
            }
        std::copy(second.begin(), second.end(), expected.begin() + 2 * (c.back - windowStart));
        EXPECT_EQ(read(double(windowStart), 65536), expected);
    }
}

TEST_F(LoopbackRingTest, FramesOlderThanTheRingAreSilence) {
    write(0, tagged(1, 65536));
    write(65536, tagged(2, 512));
    EXPECT_EQ(read(0, 512), silence(512));
    EXPECT_EQ(read(256, 512), concat(silence(256), slice(tagged(1, 65536), 512, 256)));
}

TEST_F(LoopbackRingTest, CountsOverTheRingAndOtherOperationsDoNothing) {
    const Frames sound = tagged(1, 256);
    write(0, sound);
    const std::int64_t end = gWrittenEnd;

    Frames huge = tagged(5, 70000);
    EXPECT_EQ(read(0, 70000), silence(70000)) << "the whole buffer is silenced, nothing is read";
    write(0, huge);
    write(0, Frames{});
    EXPECT_EQ(gWrittenEnd, end);
    EXPECT_EQ(read(0, 256), sound);

    // The speakers' stream, the wrong operation on a stream, null buffers and
    // null cycle info all leave both the ring and the buffer alone.
    Frames other = tagged(6, 256);
    const Frames untouched = other;
    EXPECT_EQ(doIO(kObjectIDSpeakersDevice, kObjectIDSpeakersOutputStream, kAudioServerPlugInIOOperationWriteMix, 0,
                   256, other.data()),
              kAudioHardwareNoError);
    EXPECT_EQ(doIO(kObjectIDMicrophoneDevice, kObjectIDMicrophoneInputStream, kAudioServerPlugInIOOperationWriteMix, 0,
                   256, other.data()),
              kAudioHardwareNoError);
    EXPECT_EQ(doIO(kObjectIDMicrophoneDevice, kObjectIDMicrophoneOutputStream, kAudioServerPlugInIOOperationReadInput,
                   0, 256, other.data()),
              kAudioHardwareNoError);
    EXPECT_EQ(doIO(kObjectIDMicrophoneDevice, kObjectIDMicrophoneOutputStream, fourCC("mixo"), 0, 256, other.data()),
              kAudioHardwareNoError);
    EXPECT_EQ(doIO(kObjectIDMicrophoneDevice, kObjectIDMicrophoneOutputStream, kAudioServerPlugInIOOperationWriteMix,
                   0, 256, nullptr),
              kAudioHardwareNoError);
    EXPECT_EQ(driver().table().DoIOOperation(driver().ref(), 2, 4, 0, kAudioServerPlugInIOOperationWriteMix, 256,
                                             nullptr, other.data(), nullptr),
              kAudioHardwareNoError);
    EXPECT_EQ(other, untouched);
    EXPECT_EQ(gWrittenEnd, end);
    EXPECT_EQ(read(0, 256), sound);

    // Sample times that are not numbers write nothing and read silence.
    write(std::numeric_limits<double>::quiet_NaN(), tagged(7, 16));
    write(1e300, tagged(7, 16));
    EXPECT_EQ(gWrittenEnd, end);
    EXPECT_EQ(read(std::numeric_limits<double>::infinity(), 16), silence(16));
}

TEST_F(LoopbackRingTest, OnlyTheFirstStartOfTheMicrophoneEmptiesTheRing) {
    const Frames sound = tagged(1, 128);
    write(0, sound);
    startIO(kObjectIDMicrophoneDevice);
    startIO(kObjectIDSpeakersDevice);
    EXPECT_EQ(read(0, 128), sound);
    stopIO(kObjectIDMicrophoneDevice);
    stopIO(kObjectIDMicrophoneDevice);
    EXPECT_EQ(read(0, 128), sound) << "stopping keeps the ring";
    startIO(kObjectIDMicrophoneDevice);
    EXPECT_EQ(read(0, 128), silence(128));
    EXPECT_EQ(gWrittenEnd, 0);
}

} // namespace
} // namespace tessary_microphone::testing
