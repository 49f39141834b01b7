/*
 * Checks which session may move the Mac's sound output, using a simulated audio system that all
 * sessions of a test share. SetUp puts that system into the session environment before the first
 * client() call builds the server, which takes the environment at that moment. Tests then send
 * wishes through tell() and read the result from the default output and the log.
 */
#include "Ostrel/Messages/HostMessage.hpp"
#include "Platform/Audio/SimulatedAudioSystem.hpp"
#include "tests/server/ServerFixture.hpp"
#include "tests/support/FakeSessionEnvironment.hpp"

#include <gtest/gtest.h>

namespace {

using ostrel::HostMessage;
using ostrel::Packet;

constexpr std::uint32_t speakers = 1, tessarySpeakers = 2;

class SoundSessionTest : public tessary_test::ServerFixture {
protected:
    void SetUp() override {
        audio->addDevice(platform::AudioDevice{speakers, "BuiltIn_UID", "MacBook Speakers", 1, true});
        audio->addDevice(platform::AudioDevice{tessarySpeakers, "TessarySpeakers_UID", "Tessary Speakers", 1, true});
        audio->setDefault(speakers);
        auto environment = std::make_shared<tessary_test::FakeSessionEnvironment>(dispatcher);
        environment->sound = {audio, output, &defaults};
        sessionEnvironment = environment;
    }

    void tell(tessary_test::FakeClient& who, const HostMessage& message) {
        // Both clients draw from one counter, so no ID repeats within a test; a repeated one would
        // be acknowledged but not acted on.
        const auto packets = ostrel::MessageFragment::packets(nextID_++, *message.encode());
        for (const auto& packet : *packets) who.send(packet);
        dispatcher.runUntilIdle();
    }

    std::shared_ptr<platform::SimulatedAudioSystem> audio = platform::SimulatedAudioSystem::make();
    // Must stay below audio: members are initialized in the order they are declared, and this one
    // is built from it.
    std::shared_ptr<vorlane::SoundOutput> output = std::make_shared<vorlane::SoundOutput>(audio, defaults);
    std::uint16_t nextID_ = 1;
};

TEST_F(SoundSessionTest, TheSwitchBelongsToTheSessionThatListensNow) {
    auto phone = client(true, "Phone");
    auto tablet = client(true, "Tablet");
    ASSERT_TRUE(admit(*phone));
    tell(*phone, HostMessage::AudioWanted{true});
    EXPECT_EQ(audio->defaultOutput(), tessarySpeakers);

    // The tablet takes the Mac and listens while the phone's session stops.
    ASSERT_TRUE(admit(*tablet, hello(0, std::nullopt, "Tablet")));
    tell(*tablet, HostMessage::AudioWanted{true});
    // Taken as a baseline, so the test does not depend on whether the handover itself has logged a
    // switch back; it only demands that the phone's stop adds none.
    const int putBack = logs.count("sound output: back to MacBook Speakers");
    advance(5);
    EXPECT_EQ(audio->defaultOutput(), tessarySpeakers) << "the phone's stop left the tablet's switch alone";
    EXPECT_EQ(logs.count("sound output: back to MacBook Speakers"), putBack);

    tablet->send(Packet::Bye{});
    dispatcher.runUntilIdle();
    advance(5);
    EXPECT_EQ(audio->defaultOutput(), speakers);
    EXPECT_EQ(logs.count("sound output: back to MacBook Speakers"), putBack + 1) << logs.text();
}

TEST_F(SoundSessionTest, ASecondDisplayNeitherListensNorPlaysTheMicrophone) {
    auto phone = client();
    ASSERT_TRUE(admit(*phone));
    // Gives the second display a connection of its own, while the first display's session stays on
    // the old one.
    phone->reconnect();
    ASSERT_TRUE(admit(*phone, 1));
    tell(*phone, HostMessage::AudioWanted{true});
    tell(*phone, HostMessage::MicrophoneOffered{true});
    phone->send(Packet::Audio{1, 2, {0xF8, 0xFF, 0xFE}});
    dispatcher.runUntilIdle();
    EXPECT_EQ(audio->defaultOutput(), speakers);
    EXPECT_EQ(logs.count("sound: "), 0);
    EXPECT_EQ(logs.count("microphone: "), 0);
}

}  // namespace
