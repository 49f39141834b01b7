/*
 * Checks the sender and the player without a sound server, on a simulated audio system whose time
 * moves only when a test renders frames. Sender tests feed in blocks of sound and look at the
 * packets collected by a callback. Player tests encode packets, hand them over with rising
 * sequence numbers, and look at the report line and at what the device played. Taking counters or
 * a report clears them, so each check covers what happened since the last one.
 */
#include "Ostrel/Audio/AudioFormat.hpp"
#include "Ostrel/Audio/OpusEncoder.hpp"
#include "Platform/Audio/SimulatedAudioSystem.hpp"
#include "Platform/Store/Defaults.hpp"
#include "Vorlane/Sound/AudioPlayer.hpp"
#include "Vorlane/Sound/AudioSender.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

using vorlane::AudioPlayer;
using vorlane::AudioSender;

// Fills both channels with one constant value. 960 frames become 960 x 2 x 4 = 7680 bytes, the
// size that matches the frame count.
platform::SoundBuffer interleaved(double rate, std::size_t frames, float value = 0.5f) {
    platform::SoundBuffer buffer{platform::SoundFormat{rate, 2, true, true}, frames, {}};
    const std::vector<float> samples(frames * 2, value);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(samples.data());
    buffer.data.assign(bytes, bytes + samples.size() * sizeof(float));
    return buffer;
}

// Collects what the sender emits, under a clock that stands still. The callback keeps a pointer to
// this object, so a fixture must stay where it was made; sent is declared first and so outlives
// the sender.
struct SenderFixture {
    std::vector<ostrel::Packet::Audio> sent;
    std::unique_ptr<AudioSender> sender = AudioSender::make(
        [this](const ostrel::Packet& packet) { sent.push_back(*packet.as<ostrel::Packet::Audio>()); },
        [] { return std::uint64_t{1'700'000'000'000'000'000}; });
};

TEST(AudioSender, PiecesSequencesAndCounters) {
    SenderFixture f;
    ASSERT_TRUE(f.sender);
    auto planar = ostrel::PcmBuffer::make(ostrel::AudioFormat::pcm, 960);
    planar->setFrameLength(959);
    f.sender->take(*planar);
    EXPECT_TRUE(f.sent.empty()) << "959 frames make no packet";
    // One frame completes the 959 kept from before: 959 + 1 = 960, exactly one packet.
    planar->setFrameLength(1);
    f.sender->take(*planar);
    ASSERT_EQ(f.sent.size(), 1u);
    EXPECT_EQ(f.sent[0].sequence, 1u);
    EXPECT_EQ(f.sent[0].captureNanos, 1'700'000'000'000'000'000u);
    EXPECT_FALSE(f.sender->hasConverter()) << "the wire's own format needs no converter";

    // The number set counts as the last one used, so the next packet is one higher and wraps from
    // the largest 32-bit value to 0.
    f.sender->setSequence(4294967295u);
    planar->setFrameLength(960);
    f.sender->take(*planar);
    EXPECT_EQ(f.sent.back().sequence, 0u);

    const auto counters = f.sender->takeCounters();
    EXPECT_EQ(counters.packetsSent, 2);
    EXPECT_EQ(counters.problems, 0);
    EXPECT_EQ(f.sender->takeCounters().packetsSent, 0);
}

TEST(AudioSender, CapturedBlocksAreConvertedOrCountedAsProblems) {
    SenderFixture f;
    // The capture's interleaved 48 kHz floats: converted (layout only).
    f.sender->take(interleaved(48000, 960));
    EXPECT_EQ(f.sent.size(), 1u);
    EXPECT_TRUE(f.sender->hasConverter());
    // 44.1 kHz: resampled; 44100 frames give about a second, 50 packets.
    for (int i = 0; i < 10; ++i) f.sender->take(interleaved(44100, 4410));
    // One second at 44.1 kHz becomes 48000 frames, 50 packets of 960, plus the one sent above. The
    // tolerance allows for frames the resampler still holds.
    EXPECT_NEAR(static_cast<double>(f.sent.size()), 51.0, 1.0);
    EXPECT_GT(f.sender->takeCounters().peak, 0.4f);

    // A block without a format cannot be read; it adds a problem instead of a packet.
    f.sender->take(platform::SoundBuffer{std::nullopt, 960, {}});
    f.sender->take(platform::SoundBuffer{platform::SoundFormat{48000, 2, true, true}, 960, {}});  // data too short
    EXPECT_EQ(f.sender->takeCounters().problems, 2);
    f.sender->take(platform::SoundBuffer{platform::SoundFormat{48000, 2, true, true}, 0, {}});
    const auto none = f.sender->takeCounters();
    EXPECT_EQ(none.problems + none.packetsSent, 0) << "an empty block changes no counter";
}

// Offers the microphone as simulated device 5, with a player on it and defaults that a test may
// change before it starts the player.
struct PlayerFixture {
    std::shared_ptr<platform::SimulatedAudioSystem> system = platform::SimulatedAudioSystem::make();
    platform::MemoryDefaults defaults;
    std::shared_ptr<AudioPlayer> player;
    ostrel::OpusEncoder encoder = *ostrel::OpusEncoder::make(96000);
    std::uint32_t sequence = 0;

    PlayerFixture() {
        system->addDevice(platform::AudioDevice{5, "TessaryMicrophone_UID", "Tessary Microphone", 1, true});
        player = AudioPlayer::make(system, std::string("TessaryMicrophone_UID"), "microphone", &defaults);
    }
    // Makes 20 ms of a sine of about 440 Hz at the given peak. The encoder is shared, so packets
    // should be handed over in the order they were made.
    ostrel::Bytes packet(float level) {
        auto buffer = ostrel::PcmBuffer::make(ostrel::AudioFormat::pcm, 960);
        buffer->setFrameLength(960);
        for (std::size_t i = 0; i < 960; ++i)
            buffer->floatData(0)[i] = buffer->floatData(1)[i] = level * static_cast<float>(std::sin(i * 0.0576));
        return *encoder.encode(*buffer);
    }
};

TEST(AudioPlayer, UnknownDeviceDoesNotStart) {
    auto system = platform::SimulatedAudioSystem::make();
    auto player = AudioPlayer::make(system, std::string("Nobody_UID"), "microphone", nullptr);
    EXPECT_FALSE(player->start());
    EXPECT_FALSE(player->isRunning());
}

// Three packets of 20 ms with nothing rendered are 60 ms waiting. With no device position to go by
// yet, both figures come from the count; a missing travel time is printed as "?".
TEST(AudioPlayer, ReportsWaitingTimeFromCountsUntilTheDevicePlays) {
    PlayerFixture f;
    ASSERT_TRUE(f.player->start());
    EXPECT_FALSE(f.player->takeReport());
    for (int i = 0; i < 3; ++i) f.player->received(++f.sequence, f.packet(0.5f), std::nullopt);
    // Nothing rendered yet: 3 packets scheduled (the first two after filling), 60 ms by the count.
    EXPECT_EQ(f.player->takeReport()->substr(0, 176),
              "microphone: 3 packets, 0 never came, 0 late, 0 left out to catch up, ran out 0 time(s), 0 not sound, "
              "60 ms waiting (60 by the count), ? ms on the way, 10 ms device, loudest 0.5");
    EXPECT_FALSE(f.player->takeReport()) << "no packet since the last report";
    // 2880 frames are the three packets of 960, so the device has used up what was scheduled.
    f.system->render(5, 2880);  // everything played
    f.player->received(++f.sequence, f.packet(0.5f), 12);
    const auto line = *f.player->takeReport();
    EXPECT_NE(line.find("1 packets"), std::string::npos) << line;
    EXPECT_NE(line.find(", 12 ms on the way,"), std::string::npos) << line;
    EXPECT_GT(f.system->played(5).frames, 0);
}

// Muting replaces what is played, not what is received: frames still reach the device, as zeros,
// while the report goes on telling the decoded level.
TEST(AudioPlayer, MutedPlayerSchedulesSilenceAndAStoppedStreamStartsAgain) {
    PlayerFixture f;
    f.defaults.set("muteSound", true);
    ASSERT_TRUE(f.player->start());
    for (int i = 0; i < 4; ++i) f.player->received(++f.sequence, f.packet(0.5f), std::nullopt);
    f.system->render(5, 960 * 4);
    const auto played = f.system->played(5);
    EXPECT_EQ(played.frames, 960 * 4);
    float loudest = 0;
    for (float sample : played.samples) loudest = std::max(loudest, std::fabs(sample));
    EXPECT_EQ(loudest, 0.0f);
    EXPECT_NE(f.player->takeReport()->find("loudest 0.5"), std::string::npos) << "counted and decoded all the same";

    f.system->endStreams(5);  // the server restarted
    // Having run dry, the playout fills again, now to 60 ms.
    for (int i = 0; i < 3; ++i) f.player->received(++f.sequence, f.packet(0.5f), std::nullopt);
    f.system->render(5, 960 * 3);
    // Played frames add up over both streams: four packets before the end and three after it, 7 x
    // 960 = 6720.
    EXPECT_EQ(f.system->played(5).frames, 960 * 7);
}

TEST(AudioPlayer, UndecodablePacketsAreCounted) {
    PlayerFixture f;
    ASSERT_TRUE(f.player->start());
    f.player->received(++f.sequence, f.packet(0.5f), std::nullopt);
    // Bytes that do not decode are counted as "not sound", and the player goes on to give its
    // report.
    f.player->received(++f.sequence, ostrel::Bytes(1101, 1), std::nullopt);
    EXPECT_NE(f.player->takeReport()->find(", 1 not sound,"), std::string::npos);
}

}  // namespace
