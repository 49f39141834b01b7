/*
 * Tests the built driver from outside, through a loaded AudioServer, and checks the library's
 * exports and the bundle's information list. The sound tests start clients on a device, let
 * IOThreads play tone() or collect input in a Recording, join the threads, and then compare the
 * recording with the tone computed again from its sample times. Handlers run on the IO threads and
 * fill objects owned by the test body, so results are read only after join(). Starting and
 * stopping IO is left to the tests, since an IOThread does neither.
 */
#include "tests/microphone/host/AudioServer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace tessary_microphone::testing {
namespace {

constexpr std::uint32_t kBuffer = 512;

// A stereo tone that is never zero, so silence cannot pass for it; the same
// function on both sides makes a bit-exact comparison possible.
float tone(std::int64_t sampleTime, int channel) {
    // Values lie between 0.25 and 0.75. The second channel runs a quarter turn ahead, so at sample
    // time 0 the pair is 0.5 and 0.75 and swapped channels show up. A slip of one 512-frame buffer
    // is about 4.69 turns of the wave, so late or early sound shows up too.
    const double phase = 2.0 * std::numbers::pi * 440.0 * double(sampleTime) / 48000.0 + channel * std::numbers::pi / 2;
    return float(0.5 + 0.25 * std::sin(phase));
}

// Frames are interleaved pairs, and sampleTime belongs to the first pair. A 1024-float buffer at
// time 512 therefore covers times 512 to 1023.
void playTone(std::int64_t sampleTime, std::span<float> frames) {
    for (std::size_t i = 0; i < frames.size() / 2; ++i) {
        frames[2 * i] = tone(sampleTime + std::int64_t(i), 0);
        frames[2 * i + 1] = tone(sampleTime + std::int64_t(i), 1);
    }
}

// What one recording app heard, frame by frame from its first input time on.
struct Recording {
    std::int64_t firstSampleTime = 0;
    std::vector<float> frames;
    bool started = false;

    void append(std::int64_t sampleTime, std::span<float> buffer) {
        if (!started) firstSampleTime = sampleTime;
        started = true;
        // The expected time comes from what is already stored. After one 512-frame buffer that
        // began at -512, frames holds 1024 floats and the next call must bring time 0.
        EXPECT_EQ(sampleTime, firstSampleTime + std::int64_t(frames.size() / 2)) << "input times must follow on";
        frames.insert(frames.end(), buffer.begin(), buffer.end());
    }
};

// Where the recording first differs from: silence up to `soundFrom`, the tone
// at the same sample times after it. Empty when it matches throughout.
std::optional<std::string> firstMismatch(const Recording& r, std::int64_t soundFrom) {
    // An empty recording matches too, so the tests that expect the tone also check the length.
    for (std::size_t i = 0; i < r.frames.size(); ++i) {
        const std::int64_t time = r.firstSampleTime + std::int64_t(i / 2);
        const float expected = time < soundFrom ? 0.0f : tone(time, int(i % 2));
        // The bits are compared, not the values, so even -0.0 in place of 0.0 counts as a
        // difference.
        if (std::memcmp(&r.frames[i], &expected, sizeof(float)) != 0) {
            std::ostringstream out;
            out << "sample time " << time << " channel " << i % 2 << ": heard " << r.frames[i] << ", expected "
                << expected;
            return out.str();
        }
    }
    return std::nullopt;
}

// Polls until ready() holds and gives up after 20 seconds. The false result ends an IOThread's run
// when it comes from beforeCycle, so a stalled partner fails the test instead of hanging it.
bool waitFor(const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

class AudioServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        server_ = AudioServer::load(TESSARY_MICROPHONE_DRIVER, error);
        // A fatal failure in SetUp keeps the test body from running, so the tests use server_ and
        // both device pointers without checking them. The pointers lead into server_ and are valid
        // only while it lives.
        ASSERT_NE(server_, nullptr) << error;
        microphone_ = server_->device("TessaryMicrophone_UID");
        speakers_ = server_->device("TessarySpeakers_UID");
        ASSERT_NE(microphone_, nullptr);
        ASSERT_NE(speakers_, nullptr);
    }

    bool running(const AudioServer::Device* device) const {
        return server_->driver().u32(device->id, kAudioDevicePropertyDeviceIsRunning) == 1;
    }

    std::unique_ptr<AudioServer> server_;
    const AudioServer::Device* microphone_ = nullptr;
    const AudioServer::Device* speakers_ = nullptr;
};

TEST_F(AudioServerTest, FindsBothDevicesThroughProperties) {
    ASSERT_EQ(server_->devices().size(), 2u);
    EXPECT_EQ(microphone_->name, "Tessary Microphone");
    EXPECT_EQ(microphone_->inputStreams.size(), 1u);
    EXPECT_EQ(microphone_->outputStreams.size(), 1u);
    EXPECT_EQ(speakers_->name, "Tessary Speakers");
    EXPECT_TRUE(speakers_->inputStreams.empty());
    EXPECT_EQ(speakers_->outputStreams.size(), 1u);
    for (const auto& device : server_->devices()) {
        EXPECT_EQ(device.zeroTimeStampPeriod, 16384u);
        EXPECT_EQ(device.sampleRate, 48000.0);
        // The lookup by UID must lead back to the same object that the device list named.
        EXPECT_EQ(server_->driver().deviceForUID(device.uid), device.id);
        for (ObjectID stream : device.outputStreams) {
            const auto format = server_->driver().get(stream, kAudioStreamPropertyVirtualFormat)
                                    .as<StreamBasicDescription>();
            EXPECT_EQ(format.mChannelsPerFrame, 2u);
            // Two channels of four-byte floats make 8 bytes a frame, which is the layout the IO
            // buffers rely on.
            EXPECT_EQ(format.mBytesPerFrame, 8u);
        }
    }
}

TEST_F(AudioServerTest, ToneWrittenIntoTheMicrophoneIsRecordedBitExactByEveryApp) {
    const ObjectID in = microphone_->inputStreams.at(0), out = microphone_->outputStreams.at(0);
    // The host program plays; two apps record.
    for (std::uint32_t client : {1u, 2u, 3u}) ASSERT_EQ(server_->startIO(microphone_->id, client), kAudioHardwareNoError);
    EXPECT_TRUE(running(microphone_));
    // Running is a state of one device: clients on the microphone must not make the speakers look
    // busy.
    EXPECT_FALSE(running(speakers_));

    Recording first, second;
    // Clients are served in this order within a cycle, so both readers take their input before the
    // host's mix for that cycle is written.
    std::vector<IOClient> clients{
        {2, in, kAudioServerPlugInIOOperationReadInput, [&](auto t, auto f) { first.append(t, f); }},
        {3, in, kAudioServerPlugInIOOperationReadInput, [&](auto t, auto f) { second.append(t, f); }},
        {1, out, kAudioServerPlugInIOOperationWriteMix, playTone},
    };
    // 400 cycles run across several periods and around the ring three times.
    IOThread io(*server_, microphone_->id, clients, CycleOptions{kBuffer, 400, 0, {}, {}});
    const auto problems = io.join();
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty list. The same holds for *mismatch below.
    EXPECT_TRUE(problems.empty()) << problems.front();

    // The first mix played one buffer ahead of the first cycle; input runs one
    // buffer behind, so each frame is heard two cycles after it was played.
    const std::int64_t firstPlayed = kBuffer;
    for (const Recording* r : {&first, &second}) {
        // Cycle 0 reads one buffer before time 0. The recording thus opens with two silent
        // buffers, -512 to -1 and 0 to 511, and the tone has to begin exactly at 512.
        EXPECT_EQ(r->firstSampleTime, -std::int64_t(kBuffer));
        EXPECT_EQ(r->frames.size(), 400u * kBuffer * 2);
        const auto mismatch = firstMismatch(*r, firstPlayed);
        EXPECT_FALSE(mismatch) << *mismatch;
    }

    for (std::uint32_t client : {1u, 2u, 3u}) ASSERT_EQ(server_->stopIO(microphone_->id, client), kAudioHardwareNoError);
    EXPECT_FALSE(running(microphone_));
}

TEST_F(AudioServerTest, SpeakersDiscardWhatTheyAreGiven) {
    ASSERT_EQ(server_->startIO(speakers_->id, 1), kAudioHardwareNoError);
    ASSERT_EQ(server_->startIO(microphone_->id, 2), kAudioHardwareNoError);
    EXPECT_TRUE(running(speakers_));

    Recording heard;
    // Both runs use sample times counted from 0, so the speakers are given a tone for the very
    // times the microphone is reading. Any sound leaking between the devices would land inside the
    // recording.
    IOThread speakers(*server_, speakers_->id,
                      {{1, speakers_->outputStreams.at(0), kAudioServerPlugInIOOperationWriteMix, playTone}},
                      CycleOptions{kBuffer, 200, 0, {}, {}});
    IOThread microphone(*server_, microphone_->id,
                        {{2, microphone_->inputStreams.at(0), kAudioServerPlugInIOOperationReadInput,
                          [&](auto t, auto f) { heard.append(t, f); }}},
                        CycleOptions{kBuffer, 200, 0, {}, {}});
    for (IOThread* io : {&speakers, &microphone}) {
        const auto problems = io->join();
        EXPECT_TRUE(problems.empty()) << problems.front();
    }
    // With the largest possible soundFrom, each recorded time counts as before the sound, so
    // silence is expected throughout.
    const auto mismatch = firstMismatch(heard, std::numeric_limits<std::int64_t>::max());
    EXPECT_FALSE(mismatch) << "the microphone must hear nothing: " << *mismatch;

    EXPECT_EQ(server_->stopIO(speakers_->id, 1), kAudioHardwareNoError);
    EXPECT_EQ(server_->stopIO(microphone_->id, 2), kAudioHardwareNoError);
    EXPECT_FALSE(running(speakers_));
}

// The host program's writes and an app's reads come from different threads,
// while the audio server keeps asking for the clock and the device's state.
// Run under ThreadSanitizer as well.
TEST_F(AudioServerTest, WriterAndReaderThreadsTogether) {
    ASSERT_EQ(server_->startIO(microphone_->id, 1), kAudioHardwareNoError);
    ASSERT_EQ(server_->startIO(microphone_->id, 2), kAudioHardwareNoError);
    constexpr std::uint64_t kCycles = 600;
    // Each counter holds the number of cycles its side has finished. They are declared before the
    // IOThreads, whose destructors join, so the callbacks cannot outlive them.
    std::atomic<std::uint64_t> written{0}, read{0};
    std::atomic<bool> done{false};

    Recording heard;
    // The writer stays at most eight buffers ahead, well inside the ring; the
    // reader waits until what it reads has been written.
    IOThread writer(*server_, microphone_->id,
                    {{1, microphone_->outputStreams.at(0), kAudioServerPlugInIOOperationWriteMix, playTone}},
                    CycleOptions{kBuffer, kCycles, 0,
                                 [&](std::uint64_t k) { return waitFor([&] { return k <= read.load() + 8; }); },
                                 [&](std::uint64_t k) { written = k + 1; }});
    // Cycle k reads from (k - 1) * 512, which the writer filled in its cycle k - 2, so k - 1
    // finished cycles are enough. Cycle 5, for example, reads from 2048, written in cycle 3, and
    // waits for a count of 4. Cycles 0 and 1 read times before the first mix and need no wait.
    IOThread reader(*server_, microphone_->id,
                    {{2, microphone_->inputStreams.at(0), kAudioServerPlugInIOOperationReadInput,
                      [&](auto t, auto f) { heard.append(t, f); }}},
                    CycleOptions{kBuffer, kCycles, 0,
                                 [&](std::uint64_t k) { return waitFor([&] { return k < 2 || written.load() >= k - 1; }); },
                                 [&](std::uint64_t k) { read = k + 1; }});
    // Up to watcher.join() only EXPECT checks may follow: an ASSERT would return while this thread
    // is still joinable, and destroying it then ends the process.
    std::thread watcher([&] {
        const auto& d = server_->driver();
        while (!done.load()) {
            EXPECT_EQ(d.u32(microphone_->id, kAudioDevicePropertyDeviceIsRunning), 1u);
            EXPECT_EQ(d.u32(microphone_->inputStreams.at(0), kAudioStreamPropertyIsActive), 1u);
            double sample = 0;
            std::uint64_t host = 0, seed = 0;
            // Client 3 has not started IO here, so the clock is also asked for by a client outside
            // the two running ones.
            d.table().GetZeroTimeStamp(d.ref(), microphone_->id, 3, &sample, &host, &seed);
            std::this_thread::yield();
        }
    });
    for (IOThread* io : {&writer, &reader}) {
        const auto problems = io->join();
        EXPECT_TRUE(problems.empty()) << problems.front();
    }
    // The watcher expects the device to be running, so it must be finished before the first
    // stopIO.
    done = true;
    watcher.join();

    EXPECT_EQ(heard.frames.size(), kCycles * kBuffer * 2);
    const auto mismatch = firstMismatch(heard, kBuffer);
    EXPECT_FALSE(mismatch) << *mismatch;
    EXPECT_EQ(server_->stopIO(microphone_->id, 1), kAudioHardwareNoError);
    EXPECT_EQ(server_->stopIO(microphone_->id, 2), kAudioHardwareNoError);
}

TEST(DriverLibrary, ExportsOnlyTheFactory) {
    // Standard error is merged into the output so that a complaint from nm appears in the failure
    // message.
    const std::string command = std::string("nm -D --defined-only '") + TESSARY_MICROPHONE_DRIVER + "' 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> symbols;
    std::string all;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        all += line;
        std::istringstream fields(line);
        std::string address, kind, name;
        // A symbol line has three fields: address, kind and name. Lines with fewer are left out of
        // the set but stay in the message.
        if (fields >> address >> kind >> name) symbols.insert(name);
    }
    ASSERT_EQ(pclose(pipe), 0) << all;
    EXPECT_EQ(symbols, std::set<std::string>{"TessaryMicrophone_Create"}) << all;
}

// The string value that follows `key` in the bundle's information list,
// optionally inside the dictionary named `inside`.
std::string plistValue(const std::string& plist, const std::string& key, const std::string& inside = {}) {
    std::string pattern = "<key>" + key + "</key>\\s*(?:<array>\\s*)?<string>([^<]*)</string>";
    if (!inside.empty()) pattern = "<key>" + inside + "</key>\\s*<dict>\\s*" + pattern;
    std::smatch match;
    return std::regex_search(plist, match, std::regex(pattern)) ? match[1].str() : std::string();
}

TEST(DriverBundle, RegistersTheFactoryForThePlugInTypeAndLoads) {
    const std::string contents = std::string(TESSARY_MICROPHONE_BUNDLE) + "/Contents";
    std::ifstream file(contents + "/Info.plist");
    ASSERT_TRUE(file) << contents;
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string plist((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(plistValue(plist, "CFBundleName"), "TessaryMicrophone.driver");
    EXPECT_EQ(plistValue(plist, "CFBundleIdentifier"), "com.pellworth.tessary.microphone");
    EXPECT_FALSE(plistValue(plist, "CFBundleVersion").empty());
    // The lookup takes two steps: the plug-in type leads to a factory identifier, and that
    // identifier leads to the function name, which must be the one load() asks the library for.
    const std::string factory = plistValue(plist, "443ABAB8-E7B3-491A-B985-BEB9187030DB", "CFPlugInTypes");
    ASSERT_FALSE(factory.empty()) << "no factory registered for the plug-in type";
    EXPECT_EQ(plistValue(plist, factory, "CFPlugInFactories"), kFactoryName);

    std::string error;
    // The path is built from the executable name in the list, so a wrong entry there makes the
    // load fail.
    const auto server = AudioServer::load(contents + "/MacOS/" + plistValue(plist, "CFBundleExecutable"), error);
    ASSERT_NE(server, nullptr) << error;
    EXPECT_EQ(server->devices().size(), 2u);
}

} // namespace
} // namespace tessary_microphone::testing
