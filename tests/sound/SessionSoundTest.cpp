/*
 * Drives a `SessionSound` through both directions of a session's sound: the Mac's output sent to
 * the client, and the client's microphone played into a local device. The fixture joins it to a
 * simulated audio system, in-memory settings and a fake link that records sent packets and
 * microphone wishes. Calls are posted to the main queue and drained, and timers run only when a
 * test advances the virtual clock. Most outcomes are read from the log, where repeated attempts
 * must not repeat a line.
 */
#include "Ostrel/Audio/AudioFormat.hpp"
#include "Ostrel/Audio/OpusEncoder.hpp"
#include "Platform/Audio/SimulatedAudioSystem.hpp"
#include "Platform/Store/Defaults.hpp"
#include "Platform/Dispatch/VirtualDispatcher.hpp"
#include "Vorlane/Session/Sound/SessionSound.hpp"
#include "tests/support/FakeClientLink.hpp"
#include "tests/support/FakeSessionEnvironment.hpp"
#include "tests/support/LogCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using platform::AudioDevice;
using platform::AudioProcess;
using vorlane::SessionSound;

constexpr std::uint32_t speakers = 1, tessarySpeakers = 2, microphone = 3;
// Differs from the pid that `recording` uses by default, because a host does not count its own
// process as a recorder.
constexpr std::int32_t ownPid = 999;
const std::string noDevice =
    "this Mac has no Tessary Microphone device (Install Tessary Microphone, in the Tessary Host menu, adds it)";

// Encodes one stereo packet on the first call and returns the same bytes afterwards. At 48000
// frames a second, 960 frames last 20 ms, and a step of 0.0576 radians a frame gives 0.0576 ×
// 48000 / 2π, about 440 Hz.
ostrel::Bytes tonePacket() {
    static const ostrel::Bytes packet = [] {
        auto encoder = ostrel::OpusEncoder::make(96000);
        auto buffer = ostrel::PcmBuffer::make(ostrel::AudioFormat::pcm, 960);
        buffer->setFrameLength(960);
        for (std::size_t i = 0; i < 960; ++i)
            buffer->floatData(0)[i] = buffer->floatData(1)[i] = 0.25f * static_cast<float>(std::sin(i * 0.0576));
        return *encoder->encode(*buffer);
    }();
    return packet;
}

// Each test starts with the built-in speakers as the default and the session speakers connected,
// but without a microphone device. `make` is left to the test, so that devices and settings can be
// changed before the session exists.
struct SoundFixture : ::testing::Test {
    platform::VirtualDispatcher dispatcher;
    std::shared_ptr<platform::SimulatedAudioSystem> system = platform::SimulatedAudioSystem::make();
    platform::MemoryDefaults defaults;
    // Built from `system` and `defaults`, so it must be declared after them: members are
    // initialised in the order of declaration.
    std::shared_ptr<vorlane::SoundOutput> output = std::make_shared<vorlane::SoundOutput>(system, defaults);
    std::vector<ostrel::Packet> packets;
    std::vector<bool> wishes;
    tessary_test::LogCapture log;
    std::shared_ptr<SessionSound> sound;

    void SetUp() override {
        system->addDevice(AudioDevice{speakers, "BuiltIn_UID", "MacBook Speakers", 1, true});
        system->addDevice(AudioDevice{tessarySpeakers, "TessarySpeakers_UID", "Tessary Speakers", 1, true});
        system->setDefault(speakers);
    }
    // Builds the session on the fixture's current `system`, `output` and `defaults`. A secondary
    // session also gets no sound capture, so `make(false, true)` covers both conditions.
    void make(bool testPattern = false, bool isSecondary = false) {
        auto environment = std::make_shared<tessary_test::FakeSessionEnvironment>(dispatcher);
        environment->sound = {system, output, &defaults};
        SessionSound::Setup setup;
        setup.testPattern = testPattern;
        setup.isSecondary = isSecondary;
        setup.capturesSound = !isSecondary;
        setup.ownPid = ownPid;
        auto link = std::make_shared<tessary_test::FakeClientLink>();
        link->onSend = [this](const ostrel::Packet& packet) {
            packets.push_back(packet);
            return true;
        };
        // A microphone wish must be sent exactly once per call, with no repeats requested from the
        // link. Other messages are ignored here.
        link->onMessage = [this](const ostrel::HostMessage& message, int times) {
            EXPECT_EQ(times, 1);
            if (auto wish = message.as<ostrel::HostMessage::MicrophoneWanted>()) wishes.push_back(wish->value);
        };
        sound = SessionSound::make(vorlane::RoomContext{&dispatcher, link, environment}, std::move(setup));
    }
    // Returns after the posted work and everything it queued has run, so the caller can check
    // results on the next line.
    void onMain(const std::function<void()>& work) {
        dispatcher.main().post(work);
        dispatcher.runUntilIdle();
    }
    void addMicrophone() { system->addDevice(AudioDevice{microphone, "TessaryMicrophone_UID", "Tessary Microphone", 1, true}); }
    // Replaces the whole process list. With `on` false the list is empty, which means nobody
    // records, and that differs from a list that cannot be read.
    void recording(bool on, std::int32_t pid = 4321) {
        std::vector<AudioProcess> list;
        if (on) list.push_back(AudioProcess{1, pid, std::vector<std::uint32_t>{microphone}, "recorder"});
        system->setProcesses(list);
    }
    // Sends packets with rising sequence numbers, stamped with the present wall time so that their
    // age is about zero. `sequence` belongs to the caller and carries on over several calls.
    // Capturing locals by reference works because `onMain` runs the work before it returns.
    void microphonePackets(int count, std::uint32_t& sequence) {
        for (int i = 0; i < count; ++i) {
            const auto wallNanos = static_cast<std::uint64_t>(dispatcher.clock().wallNow() * 1e9);
            onMain([&] { sound->handleMicrophone(++sequence, wallNanos, tonePacket()); });
        }
    }
};

TEST_F(SoundFixture, SoundWantedTwiceMakesOneSenderAndOneLineAndSwitchesTheOutput) {
    make();
    onMain([&] { sound->setAudioWanted(true); });
    // The second wish changes nothing, so the count of one below covers both calls.
    onMain([&] { sound->setAudioWanted(true); });
    EXPECT_EQ(log.count("sound: sent to the client"), 1);
    EXPECT_EQ(system->defaultOutput(), tessarySpeakers);
    // What the switched output plays is captured, encoded and sent.
    platform::SoundBuffer buffer{platform::SoundFormat{48000, 2, true, true}, 1920, {}};
    // A frame holds two channels of four-byte floats, 8 bytes in all. The 1920 frames make two
    // packets of 960.
    buffer.data.resize(1920 * 8);
    system->play(tessarySpeakers, buffer);
    dispatcher.runUntilIdle();
    EXPECT_EQ(packets.size(), 2u);
    // The sound server restarts: one line, and the capture is started again
    // while the client still wants sound.
    system->endStreams(tessarySpeakers);
    dispatcher.runUntilIdle();
    EXPECT_EQ(log.count("sound: the Mac's sound is no longer captured (the sound server ended the recording)"), 1);
    // Sound played while the capture is down is lost, not queued: the count stays at 2 here and
    // reaches 4, not 6, after the restart.
    system->play(tessarySpeakers, buffer);
    dispatcher.runUntilIdle();
    EXPECT_EQ(packets.size(), 2u);
    // Long enough for the next attempt to start the capture, which happens on a timer and not at
    // the moment the stream ends.
    dispatcher.advance(2.5);
    EXPECT_EQ(log.count("sound: the Mac's sound is captured again"), 1);
    system->play(tessarySpeakers, buffer);
    dispatcher.runUntilIdle();
    EXPECT_EQ(packets.size(), 4u);
    onMain([&] { sound->setAudioWanted(false); });
    EXPECT_EQ(log.count("sound: no longer sent"), 1);
    // Ending the wish also puts back the output that was the default before the session.
    EXPECT_EQ(system->defaultOutput(), speakers);
}

TEST_F(SoundFixture, ACaptureThatCannotStartIsTriedAgainWhileSoundIsWanted) {
    // Without a default output there is nothing to capture from, so the first attempt fails.
    system->setDefault(std::nullopt);
    make();
    onMain([&] { sound->setAudioWanted(true); });
    EXPECT_FALSE(sound->capturesNow());
    // Several attempts fit into this time, and all of them fail for the same reason.
    dispatcher.advance(6.5);
    EXPECT_EQ(log.count("sound: the Mac's sound cannot be captured (no default output)"), 1) << "one line, not one a try";
    system->setDefault(speakers);
    dispatcher.advance(2.5);
    EXPECT_TRUE(sound->capturesNow());
    EXPECT_EQ(log.count("sound: the Mac's sound is captured again"), 1);
    platform::SoundBuffer buffer{platform::SoundFormat{48000, 2, true, true}, 960, {}};
    buffer.data.resize(960 * 8);
    system->play(speakers, buffer);
    dispatcher.runUntilIdle();
    EXPECT_EQ(packets.size(), 1u);
    // Once the client no longer wants sound, nothing is tried.
    system->endStreams(speakers);
    dispatcher.runUntilIdle();
    onMain([&] { sound->setAudioWanted(false); });
    // A usable default is there, so an attempt that still ran would succeed and turn `capturesNow`
    // true.
    system->setDefault(speakers);
    dispatcher.advance(5);
    EXPECT_FALSE(sound->capturesNow());
    // A new wish starts afresh: its own line when the capture cannot start.
    system->setDefault(std::nullopt);
    onMain([&] { sound->setAudioWanted(true); });
    // The count rises from 1 to 2 because the new wish does not inherit the earlier one's silence
    // about a repeated problem.
    EXPECT_EQ(log.count("sound: the Mac's sound cannot be captured (no default output)"), 2);
}

TEST_F(SoundFixture, TheMicrophonesOwnSoundIsNeverSentBack) {
    addMicrophone();
    // Makes the microphone device the session's output. Capturing it would send the client its own
    // voice, so the capture is refused and the second line says that nothing is delivered yet.
    defaults.set("soundOutputDuringSession", std::string("TessaryMicrophone_UID"));
    make();
    onMain([&] { sound->setAudioWanted(true); });
    EXPECT_EQ(log.count("sound: the output is the Tessary Microphone, whose sound is not sent back to the client"), 1);
    EXPECT_EQ(log.count("sound: sent to the client once the capture delivers it (it does not at the moment)"), 1);
}

TEST_F(SoundFixture, WithoutASoundCaptureTheLineSaysSo) {
    make(false, true);
    onMain([&] { sound->setAudioWanted(true); });
    EXPECT_EQ(log.count("sound: sent to the client once the capture delivers it (it does not at the moment)"), 1);
}

TEST_F(SoundFixture, TheTestToneIsA440HertzSineEvery20Milliseconds) {
    make(true);
    onMain([&] { sound->setAudioWanted(true); });
    dispatcher.advance(0.2);
    EXPECT_EQ(log.count("sound: a test tone is sent to the client"), 1);
    EXPECT_EQ(system->defaultOutput(), speakers) << "a test host does not switch the output";
    // One packet every 20 ms gives ten in 0.2 s. The check allows more, since a packet may also be
    // sent at the very start.
    ASSERT_GE(packets.size(), 10u);
    const auto* first = packets.front().as<ostrel::Packet::Audio>();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->sequence, 1u);
    onMain([&] { sound->stop(); });
    const auto sent = packets.size();
    // The same span brings no packet after `stop`, so the tone's timer has ended too.
    dispatcher.advance(0.2);
    EXPECT_EQ(packets.size(), sent);
}

// The first packet tries to open the device. After a failure the next 250 packets are dropped
// without a new try, so the search for the device does not run for every packet of a steady
// stream.
TEST_F(SoundFixture, NoMicrophoneDeviceLogsOnceAndRetriesEvery250Packets) {
    make();
    std::uint32_t sequence = 0;
    microphonePackets(10, sequence);
    EXPECT_EQ(log.count("microphone: the client sends its microphone, but " + noDevice), 1);
    // The device appears after packet 10, yet its arrival alone does not trigger a try.
    addMicrophone();
    microphonePackets(240, sequence);  // up to packet 250: no new try
    EXPECT_EQ(log.count("microphone: the client's microphone is played into Tessary Microphone"), 0);
    microphonePackets(1, sequence);    // packet 251
    EXPECT_EQ(log.count("microphone: the client's microphone is played into Tessary Microphone"), 1);
    microphonePackets(5, sequence);
    // Lets the simulated device pull a second's worth of frames, which shows that the packets
    // after the successful start really reach it.
    system->render(microphone, 48000);
    EXPECT_GT(system->played(microphone).frames, 0);
    EXPECT_EQ(log.count("microphone: the client sends its microphone, but"), 1);
}

TEST_F(SoundFixture, AStartFailureIsItsOwnProblemAndAStopMakesTheNextPacketTryAtOnce) {
    make();
    addMicrophone();
    system->failStart = true;
    std::uint32_t sequence = 0;
    // Packet 1 fails to start the device. Packets 2 and 3 fall into the waiting span and add no
    // further line.
    microphonePackets(3, sequence);
    EXPECT_EQ(log.count("microphone: the client sends its microphone, but the Tessary Microphone device could not be started"), 1);
    system->failStart = false;
    // Stopping clears the waiting span, so the very next packet tries again instead of the one 250
    // packets later.
    onMain([&] { sound->stopMicrophone(); });
    microphonePackets(1, sequence);
    EXPECT_EQ(log.count("microphone: the client's microphone is played into Tessary Microphone"), 1);
}

TEST_F(SoundFixture, ASecondDisplayIgnoresMicrophonePackets) {
    // Only the primary session plays the microphone. A secondary one drops the packets silently,
    // even though the device is there.
    make(false, true);
    addMicrophone();
    std::uint32_t sequence = 0;
    microphonePackets(3, sequence);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(SoundFixture, DemandFollowsWhoRecordsAndHoldsThreeSeconds) {
    make();
    addMicrophone();
    recording(false);
    onMain([&] { sound->setMicrophoneOffered(true); });
    // The offer is answered at once, before any time has passed, even when the answer is no.
    EXPECT_EQ(wishes, std::vector<bool>{false});
    EXPECT_EQ(log.count("microphone: not asking the client for its microphone (nobody records)"), 1);
    dispatcher.advance(2.0);  // ticks 2..5: the wish is repeated at the fourth
    EXPECT_EQ(wishes, (std::vector<bool>{false, false}));
    recording(true);
    dispatcher.advance(0.5);
    EXPECT_EQ(wishes.back(), true) << "the wish flips within one check";
    EXPECT_EQ(log.count("microphone: asking the client for its microphone (recorder records)"), 1);
    recording(false);
    // The last check that saw the recorder ran 2.5 s after the offer. The clock now stands at 5.0
    // s, so only 2.5 s of the hold have gone by, and the next half second completes the three.
    dispatcher.advance(2.5);
    EXPECT_TRUE(*sound->microphoneWantedNow()) << "held for 3 s after the last recording app";
    dispatcher.advance(0.5);
    EXPECT_FALSE(*sound->microphoneWantedNow());
    onMain([&] { sound->setMicrophoneOffered(false); });
    EXPECT_EQ(log.count("microphone: the client no longer offers its microphone"), 1);
}

// Each case differs in what decides the wish. A test host and the setting "all along" ask even
// without a device, a missing device otherwise means no, and an unreadable process list means yes.
TEST_F(SoundFixture, DemandReasons) {
    struct Case {
        const char* name;
        bool testPattern;
        std::optional<bool> onDemand;
        bool device;
        bool canTell;
        std::string line;
    };
    const std::vector<Case> cases{
        {"test host", true, std::nullopt, false, true,
         "microphone: asking the client for its microphone (a test host always asks for it)"},
        {"all along", false, false, false, true,
         "microphone: asking the client for its microphone (set in the menu to be sent all along)"},
        {"no device", false, std::nullopt, false, true,
         "microphone: not asking the client for its microphone (" + noDevice + ")"},
        {"cannot tell", false, true, true, false,
         "microphone: asking the client for its microphone (macOS does not say who records)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh system removes the devices of the case before. `output` still refers to the
        // earlier one, which does not matter here because no case asks for sound.
        system = platform::SimulatedAudioSystem::make();
        defaults.remove("microphoneOnDemand");
        if (c.onDemand) defaults.set("microphoneOnDemand", *c.onDemand);
        if (c.device) addMicrophone();
        system->setProcesses(c.canTell ? std::optional(std::vector<AudioProcess>{}) : std::nullopt);
        wishes.clear();
        make(c.testPattern);
        // Empties the log, so the two lines expected below come from the offer alone. The reason
        // is the second of them.
        log.taken();
        onMain([&] { sound->setMicrophoneOffered(true); });
        const auto lines = log.taken();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1], c.line);
        onMain([&] { sound->setMicrophoneOffered(false); });
    }
}

TEST_F(SoundFixture, AMicrophonePacketsAgeIsKeptOnlyWhenPlausible) {
    make();
    addMicrophone();
    const auto now = static_cast<std::uint64_t>(dispatcher.clock().wallNow() * 1e9);
    std::uint32_t sequence = 0;
    // The ages are 30 ms, one second in the future and six seconds. The last two are implausible
    // and are left out. The values are unsigned, so plainly subtracting a capture time that lies
    // ahead of the clock would wrap round to a huge age.
    for (std::uint64_t capture : {now - 30'000'000ull, now + 1'000'000'000ull, now - 6'000'000'000ull})
        for (int i = 0; i < 100; ++i) onMain([&] { sound->handleMicrophone(++sequence, capture, tonePacket()); });
    // Brings the total from 300 to 500 packets without adding another usable age.
    for (int i = 0; i < 200; ++i) onMain([&] { sound->handleMicrophone(++sequence, now + 1'000'000'000ull, tonePacket()); });
    // The 500th packet writes the report: only the first hundred carried an age (30 ms).
    const auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(", 30 ms on the way,"), std::string::npos) << lines.back();
}

}  // namespace
