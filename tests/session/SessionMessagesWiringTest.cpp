// A session's messages as its client sees them, on the fake environment: the
// front app told after a first display's start (not for keyboard use), and a
// client's request answered through the session's own sending.

#include "Ostrel/Messages/MessageAssembler.hpp"
#include "Ostrel/Wire/Envelope.hpp"
#include "Platform/Dispatch/VirtualDispatcher.hpp"
#include "Vorlane/Session/StreamSession.hpp"
#include "tests/support/FakeConnection.hpp"
#include "tests/support/FakeSessionEnvironment.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/SessionSetup.hpp"

#include <gtest/gtest.h>

namespace {

using M = ostrel::HostMessage;

class SessionMessagesWiring : public ::testing::Test {
protected:
    std::shared_ptr<vorlane::StreamSession> make(bool keyboardUse) {
        auto setup = tessary_test::sessionSetup(connection, ostrel::Hello(1280, 720, 30, 4000), key, environment);
        setup.startNote = "test";
        setup.isSecondary = keyboardUse;
        setup.controlsOwnScreen = keyboardUse;
        auto session = vorlane::StreamSession::make(std::move(setup), dispatcher);
        // The client's side of a fresh session: counters start again.
        clientReceiver = std::make_unique<ostrel::SecureReceiver>(key);
        clientMessages = ostrel::MessageAssembler();
        return session;
    }

    void onMain(std::function<void()> work) {
        dispatcher.main().post(std::move(work));
        dispatcher.runUntilIdle();
    }

    // What reached the client: acknowledgements and whole host messages.
    std::vector<std::string> received() {
        std::vector<std::string> seen;
        for (const auto& datagram : connection->take()) {
            const auto envelope = ostrel::Envelope::decode(datagram);
            if (!envelope) continue;
            const auto opened = clientReceiver->open(envelope->body);
            const auto packet = opened ? ostrel::Packet::decode(*opened) : std::nullopt;
            if (!packet) continue;
            if (const auto ack = packet->as<ostrel::Packet::MessageAck>()) seen.push_back("ack " + std::to_string(ack->messageID));
            const auto carried = packet->as<ostrel::Packet::Message>();
            if (!carried) continue;
            // Repeats are joined once, as the client's assembler does.
            auto receipt = clientMessages.receive(carried->fragment);
            if (!receipt.whole) continue;
            const auto message = M::decode(*receipt.whole);
            if (const auto front = message ? message->as<M::FrontApp>() : nullptr) seen.push_back("front " + front->name);
            if (const auto list = message ? message->as<M::AppList>() : nullptr)
                seen.push_back("apps " + std::to_string(list->list.apps.size()));
        }
        return seen;
    }

    tessary_test::LogCapture logs;
    platform::VirtualDispatcher dispatcher;
    std::shared_ptr<tessary_test::FakeSessionEnvironment> environment =
        std::make_shared<tessary_test::FakeSessionEnvironment>(dispatcher);
    std::shared_ptr<tessary_test::FakeConnection> connection = std::make_shared<tessary_test::FakeConnection>();
    platform::crypto::Key32 key = platform::crypto::x25519GenerateKey();
    std::unique_ptr<ostrel::SecureReceiver> clientReceiver;
    ostrel::MessageAssembler clientMessages;
};

TEST_F(SessionMessagesWiring, RequestsAreAcknowledgedAndAnsweredInEveryKindAndOnlyAFirstDisplayTellsTheFrontApp) {
    environment->desktop->setRunningApps({{41, "editor.desktop", "Editor", true}});
    environment->desktop->setFrontmost(41);
    for (const bool keyboardUse : {false, true}) {
        auto session = make(keyboardUse);
        onMain([&] { session->start(nullptr); });
        const auto atStart = received();
        EXPECT_EQ(atStart, keyboardUse ? std::vector<std::string>{} : std::vector<std::string>{"front Editor"});
        onMain([&] { tessary_test::deliverClientMessage(*session, 77, M::AppsRequest{5, false}); });
        dispatcher.advance(1);
        EXPECT_EQ(received(), (std::vector<std::string>{"ack 77", "apps 1"})) << "keyboard use " << keyboardUse;
        onMain([&] { session->stop(nullptr); });
        dispatcher.advance(1);
        environment->desktop->activateWindowOf(41);
        dispatcher.runUntilIdle();
        EXPECT_TRUE(received().empty()) << "nothing after the stop";
    }
}

TEST_F(SessionMessagesWiring, TheFrontAppIsToldOnceTheFirstDisplayRuns) {
    environment->desktop->setRunningApps({{41, "editor.desktop", "Editor", true}, {42, "viewer.desktop", "Viewer", true}});
    environment->desktop->setFrontmost(41);
    auto session = make(false);
    onMain([&] { session->start(nullptr); });
    environment->desktop->activateWindowOf(42);
    dispatcher.runUntilIdle();
    EXPECT_EQ(received(), (std::vector<std::string>{"front Editor", "front Viewer"}));
    onMain([&] { session->stop(nullptr); });
    dispatcher.advance(1);
}

}  // namespace
