#pragma once

// One session as the handshake would leave it, for tests that drive a
// session through the fake environment, and the client's host messages
// handed to it in their fragments.

#include "Ostrel/Messages/HostMessage.hpp"
#include "Ostrel/Wire/MessageFragment.hpp"
#include "Vorlane/Session/StreamSession.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <variant>
#include <vector>

namespace tessary_test {

// Rates of 4000 kbit/s to start, 20000 at most, 500 at least.
inline vorlane::StreamSessionSetup sessionSetup(std::shared_ptr<platform::Connection> connection, const ostrel::Hello& hello,
                                                const platform::crypto::Key32& key,
                                                std::shared_ptr<vorlane::SessionEnvironment> environment) {
    vorlane::StreamSessionSetup setup;
    setup.connection = std::move(connection);
    setup.hello = hello;
    setup.sender = std::make_shared<ostrel::SecureSender>(key);
    setup.receiver = std::make_shared<ostrel::SecureReceiver>(key);
    setup.startKbps = 4000;
    setup.ceilingKbps = 20000;
    setup.floorKbps = 500;
    setup.environment = std::move(environment);
    return setup;
}

// What a session tells its server, as a list: the display IDs it announced
// (each checked to come on MAIN) and the client's direct offers.
class RecordingSessionEvents final : public vorlane::StreamSessionEvents {
public:
    explicit RecordingSessionEvents(platform::Executor& main) : main_(main) {}
    void displayReady(vorlane::StreamSession&, std::uint32_t displayID) override {
        EXPECT_TRUE(main_.isCurrent()) << "displayReady off MAIN";
        ready.push_back(displayID);
    }
    void directOffer(vorlane::StreamSession&, const ostrel::OutsideEndpoint& endpoint) override {
        EXPECT_TRUE(main_.isCurrent()) << "directOffer off MAIN";
        offers.push_back(endpoint);
    }
    std::vector<std::uint32_t> ready;
    std::vector<ostrel::OutsideEndpoint> offers;

private:
    platform::Executor& main_;
};

// On MAIN: the message under this ID, fragment by fragment.
inline void deliverClientMessage(vorlane::StreamSession& session, std::uint16_t messageID,
                                 const ostrel::HostMessage& message) {
    const auto encoded = message.encode();
    ASSERT_TRUE(encoded);
    const auto packets = ostrel::MessageFragment::packets(messageID, *encoded);
    ASSERT_TRUE(packets);
    for (const auto& packet : *packets)
        session.handleMessageFragment(std::get<ostrel::Packet::Message>(packet.value).fragment);
}

}  // namespace tessary_test
