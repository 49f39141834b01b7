/*
 * Runs the sound classes against a private PulseAudio server and checks their results by other
 * means: pactl's lists, or the pitch and level of sound that went through. Each test starts its
 * server before it opens the audio system that talks to it. Tests that need the virtual microphone
 * start the server with the driver's device text; the others get a plain one. Sound is followed in
 * both directions, from packets into the microphone and from the output into packets, and the last
 * test takes the server away in between.
 */
#include "Ostrel/Audio/AudioFormat.hpp"
#include "Ostrel/Audio/OpusDecoder.hpp"
#include "Ostrel/Audio/OpusEncoder.hpp"
#include "Platform/Audio/Audio.hpp"
#include "Platform/Store/Defaults.hpp"
#include "Vorlane/Sound/AudioPlayer.hpp"
#include "Vorlane/Sound/AudioSender.hpp"
#include "Vorlane/Sound/MicrophoneDemand.hpp"
#include "Vorlane/Sound/MicrophoneDriver.hpp"
#include "Vorlane/Sound/SoundOutput.hpp"
#include "tests/support/SoundServer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cmath>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using tessary_test::SoundServer;

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave only the helper and the test would go on.
#define NEED_SOUND_SERVER()                                                   \
    if (!SoundServer::available()) GTEST_SKIP() << "pulseaudio is not installed"

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The pids of the recording streams the server lists that belong to a client
// and are not corked, as pactl tells them.
std::vector<std::int32_t> pactlRecorders(const SoundServer& server) {
    std::vector<std::int32_t> pids;
    std::istringstream lines(server.run("pactl list source-outputs"));
    // Holds for one stream's block: a "Source Output #" header clears it and "Corked: yes" sets
    // it. This works because pactl prints the corked state ahead of the properties, where the pid
    // stands.
    bool corked = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("Corked: yes") != std::string::npos) corked = true;
        if (line.find("Source Output #") == 0) corked = false;
        const auto at = line.find("application.process.id = \"");
        // 26 is the length of the searched text including its opening quote, and stoi stops at the
        // closing one: application.process.id = "4711" gives 4711. Streams without this property,
        // such as a module's own, add nothing.
        if (at != std::string::npos && !corked) pids.push_back(std::stoi(line.substr(at + 26)));
    }
    return pids;
}

// Starts from a bare server, adds the speakers as a module, and then uses them first by a direct
// switch and afterwards through SoundOutput.
TEST(SoundServer, DevicesDefaultAndModules) {
    NEED_SOUND_SERVER();
    SoundServer server;
    ASSERT_TRUE(server.running()) << server.failure();
    auto audio = platform::makeSoundServerAudio();
    ASSERT_EQ(audio->devices().size(), 1u);
    EXPECT_EQ(audio->devices()[0].name, "Default");
    EXPECT_EQ(audio->defaultOutput(), audio->deviceWithUID("Default"));
    EXPECT_FALSE(audio->deviceWithUID("TessaryMicrophone_UID"));

    std::string error;
    // A refused module must give both a false result and a reason in the error text.
    EXPECT_FALSE(audio->loadModule("module-no-such-thing", "", error));
    EXPECT_FALSE(error.empty());
    ASSERT_TRUE(audio->loadModule("module-null-sink",
                                  "sink_name=TessarySpeakers_UID sink_properties='device.description=\"Tessary Speakers\"'",
                                  error))
        << error;
    const auto speakers = audio->deviceWithUID("TessarySpeakers_UID");
    ASSERT_TRUE(speakers);
    EXPECT_EQ(audio->deviceName(*speakers), "Tessary Speakers");
    EXPECT_TRUE(audio->setDefaultOutput(*speakers));
    EXPECT_EQ(audio->defaultOutput(), speakers);
    // pactl confirms that the server itself made the switch, not just this connection's view of
    // it.
    EXPECT_NE(server.run("pactl get-default-sink").find("TessarySpeakers_UID"), std::string::npos);
    EXPECT_FALSE(audio->setSystemOutput(*speakers)) << "alerts have no output apart here";

    // The switch for a session, on a real server.
    audio->setDefaultOutput(*audio->deviceWithUID("Default"));
    platform::MemoryDefaults defaults;
    // The default was set back to "Default" just above, so there is a change to see and something
    // to return to. The defaults hold no choice, and the speakers are then the output taken.
    vorlane::SoundOutput output(audio, defaults);
    // The same owner has to be given to startListening and stopListening, so that the stop ends
    // this listening.
    const auto owner = vorlane::SoundOutput::newOwner();
    output.startListening(owner);
    EXPECT_EQ(audio->defaultOutput(), speakers);
    output.stopListening(owner);
    EXPECT_EQ(audio->defaultOutput(), audio->deviceWithUID("Default"));
}

// Compares the listeners the host's code finds with the server's own list, using one recorder on
// the microphone and one elsewhere.
TEST(SoundServer, WhoRecordsAgreesWithTheServer) {
    NEED_SOUND_SERVER();
    SoundServer server(vorlane::MicrophoneDriver::pulseDevicesText());
    ASSERT_TRUE(server.running()) << server.failure();
    auto audio = platform::makeSoundServerAudio();
    const auto microphone = vorlane::AudioPlayer::device(*audio, "TessaryMicrophone_UID");
    ASSERT_TRUE(microphone);
    auto listeners = vorlane::MicrophoneDemand::listeners(*audio, *microphone, getpid());
    ASSERT_TRUE(listeners);
    EXPECT_TRUE(listeners->empty()) << "the remapped source's own reading is nobody";

    // This one records from another source; it must show up in the server's list but not among the
    // microphone's listeners.
    const auto toOther = server.start({"parec", "-d", "Default.monitor", "/dev/null"});
    const auto toMicrophone = server.start({"parec", "-d", "TessaryMicrophone_UID.source", "/dev/null"});
    std::vector<vorlane::MicrophoneDemand::Listener> found;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        // A query that gives no answer keeps the previous result, so one failed round does not
        // empty the list.
        found = vorlane::MicrophoneDemand::listeners(*audio, *microphone, getpid()).value_or(found);
        // Both recorders start in their own time. Waiting for the second one as well matters:
        // otherwise the test could pass before the recorder that must be left out had appeared.
        if (found.size() == 1 && pactlRecorders(server).size() == 2) break;
        std::this_thread::sleep_for(20ms);
    }
    // parec is the same program as pacat and goes by that name here.
    const std::vector<vorlane::MicrophoneDemand::Listener> expected{{toMicrophone, "pacat"}};
    EXPECT_EQ(found, expected);
    const auto recorders = pactlRecorders(server);
    EXPECT_NE(std::find(recorders.begin(), recorders.end(), toMicrophone), recorders.end());
    EXPECT_NE(std::find(recorders.begin(), recorders.end(), toOther), recorders.end());
    SoundServer::end(toOther);
    SoundServer::end(toMicrophone);
}

// Sends encoded packets to the player at the pace of a live stream while parec records from the
// other end of the virtual microphone.
TEST(SoundServer, WhatIsPlayedIntoTheMicrophoneIsRecordedFromIt) {
    NEED_SOUND_SERVER();
    SoundServer server(vorlane::MicrophoneDriver::pulseDevicesText());
    ASSERT_TRUE(server.running()) << server.failure();
    auto audio = platform::makeSoundServerAudio();
    const auto recording = server.folder() / "recorded.raw";
    // exec puts parec in the shell's place, so that ending this pid ends the recorder itself.
    const auto recorder = server.start({"/bin/sh", "-c",
                                        "exec parec -d TessaryMicrophone_UID.source --latency-msec=20 --format=s16le --rate=48000 "
                                        "--channels=2 > '" + recording.string() + "'"});
    auto player = vorlane::AudioPlayer::make(audio, std::string("TessaryMicrophone_UID"), "microphone", nullptr);
    ASSERT_TRUE(player->start());
    auto encoder = ostrel::OpusEncoder::make(96000);
    // Carried over from packet to packet, so the sine runs on without a jump at their borders.
    double phase = 0;
    auto next = std::chrono::steady_clock::now();
    // 960 frames at 48 kHz last 20 ms, so 60 packets make 1.2 s of sound.
    for (std::uint32_t sequence = 1; sequence <= 60; ++sequence) {
        auto buffer = ostrel::PcmBuffer::make(ostrel::AudioFormat::pcm, 960);
        buffer->setFrameLength(960);
        for (std::size_t i = 0; i < 960; ++i, phase += 2 * M_PI * 440 / 48000)
            buffer->floatData(0)[i] = buffer->floatData(1)[i] = 0.4f * static_cast<float>(std::sin(phase));
        player->received(sequence, *encoder->encode(*buffer), std::nullopt);
        // Each wake-up is set from the previous target and not from the current time, so the time
        // spent encoding does not add up to a drift.
        next += 20ms;
        std::this_thread::sleep_until(next);
    }
    // Gives sound still waiting in the player and the server time to reach the recorder.
    std::this_thread::sleep_for(200ms);
    SoundServer::end(recorder);
    const auto report = player->takeReport();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->find("microphone: 60 packets, 0 never came, 0 late"), 0u) << *report;
    player->stop();
    const auto samples = tessary_test::fromS16(slurp(recording));
    ASSERT_GT(samples.size(), 48000u) << "about a second recorded";
    // The loudest half second of the recording carries the tone.
    const auto tone = tessary_test::loudestTone(samples, 2, 48000);
    EXPECT_NEAR(tone.frequency, 440, 3);
    // Amplitude 0.4 is an RMS of about 0.28; the limit is roughly half of that.
    EXPECT_GT(tone.rms, 0.15);
}

// Plays a file on the default output and follows it through the capture and the sender to packets,
// which are decoded again to measure the tone.
TEST(SoundServer, TheOutputsSoundIsCapturedAndSent) {
    NEED_SOUND_SERVER();
    SoundServer server;
    ASSERT_TRUE(server.running()) << server.failure();
    auto audio = platform::makeSoundServerAudio();
    // Guards the packets, because the capture may deliver its blocks on a thread other than the
    // test's.
    std::mutex lock;
    std::vector<ostrel::Packet::Audio> packets;
    auto sender = vorlane::AudioSender::make(
        [&](const ostrel::Packet& packet) {
            std::lock_guard guard(lock);
            packets.push_back(*packet.as<ostrel::Packet::Audio>());
        },
        [] { return std::uint64_t{1}; });
    std::string error;
    auto capture =
        audio->captureOutput(std::nullopt, [&](platform::SoundBuffer buffer) { sender->take(buffer); }, {}, error);
    ASSERT_TRUE(capture) << error;
    const auto tone = server.folder() / "tone.wav";
    // Made at 44.1 kHz, so the tone also has to survive a change of rate: a missed one would shift
    // its pitch.
    ASSERT_EQ(std::system(("sox -q -n -r 44100 -c 2 '" + tone.string() + "' synth 0.6 sine 440 vol 0.5").c_str()), 0);
    int status = -1;
    server.run("paplay '" + tone.string() + "'", &status);
    EXPECT_EQ(status, 0);
    std::this_thread::sleep_for(100ms);
    // Ended before the lock is taken, so no callback is waiting for the lock while the capture
    // shuts down.
    capture.reset();
    std::lock_guard guard(lock);
    // 0.6 s in pieces of 20 ms are 30 packets; a few may be missing at the edges.
    ASSERT_GT(packets.size(), 25u);
    // One decoder takes the packets in order, since Opus carries state from one packet to the
    // next.
    auto decoder = ostrel::OpusDecoder::make();
    std::vector<float> decoded;
    for (const auto& packet : packets) {
        auto pcm = decoder->decode(packet.payload);
        ASSERT_TRUE(pcm);
        // Only the first channel is kept, which is why loudestTone is told 1 channel below.
        for (std::size_t i = 0; i < pcm->frameLength(); ++i) decoded.push_back(pcm->floatData(0)[i]);
    }
    const auto found = tessary_test::loudestTone(decoded, 1, 48000);
    EXPECT_NEAR(found.frequency, 440, 3);
    EXPECT_GT(found.rms, 0.2);
}

// Kills the server under a running player and capture, checks that calls fail quickly in the
// meantime, and then expects the same audio object and player to work with the restarted server.
TEST(SoundServer, AServerThatGoesAwayAndComesBack) {
    NEED_SOUND_SERVER();
    SoundServer server(vorlane::MicrophoneDriver::pulseDevicesText());
    ASSERT_TRUE(server.running()) << server.failure();
    auto audio = platform::makeSoundServerAudio();
    auto player = vorlane::AudioPlayer::make(audio, std::string("TessaryMicrophone_UID"), "microphone", nullptr);
    ASSERT_TRUE(player->start());
    std::mutex lock;
    std::condition_variable changed;
    bool ended = false;
    std::string error;
    auto capture = audio->captureOutput(
        std::nullopt, [](platform::SoundBuffer) {},
        [&] {
            std::lock_guard guard(lock);
            ended = true;
            changed.notify_all();
        },
        error);
    ASSERT_TRUE(capture) << error;
    server.kill();
    {
        std::unique_lock held(lock);
        // The predicate also covers an end told before this wait begins; a bare wait would miss
        // that notification.
        EXPECT_TRUE(changed.wait_for(held, 5s, [&] { return ended; })) << "the capture tells that it ended";
    }
    EXPECT_FALSE(capture->isRunning());
    // The 2 s cover the four calls below together, so none of them may sit out a long connection
    // timeout.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(audio->devices().empty());
    EXPECT_FALSE(audio->processes());
    EXPECT_FALSE(audio->defaultOutput());
    EXPECT_FALSE(audio->captureOutput(std::nullopt, [](platform::SoundBuffer) {}, {}, error));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s) << "a gone server answers at once";
    server.restart();
    ASSERT_TRUE(server.running()) << server.failure();
    EXPECT_TRUE(audio->deviceWithUID("TessaryMicrophone_UID"));
    // The player's stream died with the server; the next packet starts it again.
    auto encoder = ostrel::OpusEncoder::make(96000);
    auto buffer = ostrel::PcmBuffer::make(ostrel::AudioFormat::pcm, 960);
    buffer->setFrameLength(960);
    // Only the return of the stream is checked, so the samples are left unset.
    player->received(1, *encoder->encode(*buffer), std::nullopt);
    player->received(2, *encoder->encode(*buffer), std::nullopt);
    // The short list separates its fields with tabs and is empty without streams, so one tab
    // proves that a stream exists.
    EXPECT_NE(server.run("pactl list short sink-inputs").find("\t"), std::string::npos);
}

}  // namespace
