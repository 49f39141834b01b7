// A session's pointer-shape room as the session wires it: the client's wish
// switches the capture's cursor and sends the shape of the display's cursor,
// acknowledgements reach the outbox, and a stop ends the resends.

#include "Ostrel/Messages/HostMessage.hpp"
#include "Ostrel/Messages/MessageAssembler.hpp"
#include "Ostrel/Wire/Envelope.hpp"
#include "Platform/Dispatch/VirtualDispatcher.hpp"
#include "Vorlane/Session/StreamSession.hpp"
#include "tests/support/FakeConnection.hpp"
#include "tests/support/FakeSessionEnvironment.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/SessionSetup.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tessary_test::FakeSessionEnvironment;
using vorlane::StreamSession;

class SessionPointer : public ::testing::Test {
protected:
    void SetUp() override {
        platform::CursorImage image;
        image.width = image.height = 16;
        image.hotX = 2;
        image.argb.assign(16 * 16, 0xFF000000);
        environment->cursor->set(image);
    }

    std::shared_ptr<StreamSession> startSession(bool secondary) {
        auto setup = tessary_test::sessionSetup(connection, ostrel::Hello(1280, 720, 30, 4000), key, environment);
        setup.isSecondary = secondary;
        auto session = StreamSession::make(std::move(setup), dispatcher);
        onMain([session] { session->start(nullptr); });
        return session;
    }
    void onMain(std::function<void()> work) {
        dispatcher.main().post(std::move(work));
        dispatcher.runUntilIdle();
    }
    void clientSays(const std::shared_ptr<StreamSession>& session, const ostrel::HostMessage& message) {
        onMain([&] { tessary_test::deliverClientMessage(*session, nextClientID++, message); });
    }
    // The message IDs of the pointer shapes sent since the last look.
    std::vector<std::uint16_t> shapesSent() {
        std::vector<std::uint16_t> ids;
        for (const auto& datagram : connection->take()) {
            const auto envelope = ostrel::Envelope::decode(datagram);
            const auto opened = envelope ? opener.open(envelope->body) : std::nullopt;
            const auto packet = opened ? ostrel::Packet::decode(*opened) : std::nullopt;
            const auto* carried = packet ? std::get_if<ostrel::Packet::Message>(&packet->value) : nullptr;
            if (!carried) continue;
            ostrel::MessageAssembler one;
            const auto whole = one.receive(carried->fragment).whole;
            const auto message = whole ? ostrel::HostMessage::decode(*whole) : std::nullopt;
            if (message && message->as<ostrel::HostMessage::PointerShape>()) ids.push_back(carried->fragment.messageID);
        }
        return ids;
    }
    std::vector<std::string> cursorCalls() const {
        std::vector<std::string> found;
        for (const auto& name : environment->callNames())
            if (name.rfind("capture cursor", 0) == 0 || name.rfind("cursor of", 0) == 0) found.push_back(name);
        return found;
    }

    tessary_test::LogCapture logs;
    platform::VirtualDispatcher dispatcher;
    std::shared_ptr<FakeSessionEnvironment> environment = std::make_shared<FakeSessionEnvironment>(dispatcher);
    std::shared_ptr<tessary_test::FakeConnection> connection = std::make_shared<tessary_test::FakeConnection>();
    platform::crypto::Key32 key = platform::crypto::x25519GenerateKey();
    ostrel::SecureReceiver opener{key};
    std::uint16_t nextClientID = 1;
};

TEST_F(SessionPointer, TheWishHidesTheCursorSendsTheDisplaysShapeAndTheAcknowledgementEndsTheResends) {
    auto session = startSession(false);
    connection->take();
    clientSays(session, ostrel::HostMessage::PointerDrawnByClient{true});
    EXPECT_EQ(cursorCalls(), (std::vector<std::string>{"cursor of display 1", "capture cursor hidden"}));
    const auto first = shapesSent();
    ASSERT_EQ(first.size(), 1u);

    // Due after 0.4 s and a little more for its size: the second tick sends it.
    dispatcher.advance(0.85);
    EXPECT_EQ(shapesSent(), first) << "an unacknowledged shape is resent";
    onMain([&] { session->handleClipboardPacket(ostrel::Packet::MessageAck{first[0]}); });
    dispatcher.advance(3);
    EXPECT_TRUE(shapesSent().empty());

    clientSays(session, ostrel::HostMessage::PointerDrawnByClient{false});
    EXPECT_EQ(cursorCalls().back(), "capture cursor shown");
    onMain([&] { session->stop(nullptr); });
}

TEST_F(SessionPointer, ASecondDisplayAnswersTheWishAndAStopEndsTheResends) {
    auto session = startSession(true);
    connection->take();
    clientSays(session, ostrel::HostMessage::PointerDrawnByClient{true});
    ASSERT_EQ(shapesSent().size(), 1u);
    onMain([&] { session->stop(nullptr); });
    dispatcher.advance(3);
    EXPECT_TRUE(shapesSent().empty());
    EXPECT_FALSE(session->pointer().isWatching());
}

}  // namespace
