// The clipboard room inside a session on the fake environment: a first
// display's session gets the pasteboard of its display (again when the
// display is made anew) and writes what the client copied there; second
// displays and keyboard use have no room at all.

#include "Platform/Dispatch/VirtualDispatcher.hpp"
#include "Vorlane/Session/StreamSession.hpp"
#include "tests/support/FakeConnection.hpp"
#include "tests/support/FakeSessionEnvironment.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/SessionSetup.hpp"

#include <gtest/gtest.h>

namespace {

using tessary_test::FakeSessionEnvironment;
using vorlane::StreamSession;

class SessionWiring : public ::testing::Test {
protected:
    std::shared_ptr<StreamSession> make(bool isSecondary, bool controlsOwnScreen) {
        auto setup = tessary_test::sessionSetup(connection, ostrel::Hello(1280, 720, 30, 4000), key, environment);
        setup.isSecondary = isSecondary;
        setup.controlsOwnScreen = controlsOwnScreen;
        setup.defaults = &defaults;
        auto session = StreamSession::make(std::move(setup), dispatcher);
        dispatcher.main().post([session] { session->start([](std::exception_ptr) {}); });
        dispatcher.runUntilIdle();
        return session;
    }
    void clientCopies(StreamSession& session, const std::string& text) {
        ostrel::HostMessage message;
        message.value = ostrel::HostMessage::Clipboard{ostrel::ClipboardText{text, false}};
        dispatcher.main().post([&session, message, id = ++messageID] { tessary_test::deliverClientMessage(session, id, message); });
        dispatcher.runUntilIdle();
    }
    std::size_t pasteboardsMade() const {
        std::size_t n = 0;
        for (const auto& name : environment->callNames()) n += name.rfind("pasteboard", 0) == 0;
        return n;
    }

    tessary_test::LogCapture logs;
    platform::VirtualDispatcher dispatcher;
    platform::MemoryDefaults defaults;
    std::shared_ptr<FakeSessionEnvironment> environment = std::make_shared<FakeSessionEnvironment>(dispatcher);
    std::shared_ptr<tessary_test::FakeConnection> connection = std::make_shared<tessary_test::FakeConnection>();
    platform::crypto::Key32 key = platform::crypto::x25519GenerateKey();
    std::uint16_t messageID = 0;
};

TEST_F(SessionWiring, AFirstDisplaySharesItsDisplaysClipboard) {
    auto session = make(false, false);
    ASSERT_TRUE(session->clipboard());
    EXPECT_EQ(pasteboardsMade(), 1u);
    clientCopies(*session, "from the client");
    EXPECT_TRUE(session->clipboard()->isSharing());
    EXPECT_EQ(platform::MemoryPasteboard::named("fake 1 CLIPBOARD")->string(), "from the client");

    // A new size the display cannot take makes a new one; the clipboard goes with it.
    environment->resizes = false;
    dispatcher.main().post([&] { session->reconfigure(ostrel::Hello(1920, 1080, 30, 4000)); });
    dispatcher.runUntilIdle();
    EXPECT_EQ(pasteboardsMade(), 2u);
    clientCopies(*session, "after the change");
    EXPECT_EQ(platform::MemoryPasteboard::named("fake 2 CLIPBOARD")->string(), "after the change");
    dispatcher.main().post([&] { session->stop([](std::exception_ptr) {}); });
    dispatcher.runUntilIdle();
    EXPECT_FALSE(session->clipboard()->isSharing()) << "the look ends with the session";
}

TEST_F(SessionWiring, SecondDisplaysAndKeyboardUseNeverShare) {
    for (const auto& [secondary, keyboard] : {std::pair{true, false}, std::pair{false, true}}) {
        auto session = make(secondary, keyboard);
        EXPECT_FALSE(session->clipboard());
        clientCopies(*session, "ignored");
        dispatcher.main().post([&] { session->stop([](std::exception_ptr) {}); });
        dispatcher.runUntilIdle();
    }
    EXPECT_EQ(pasteboardsMade(), 0u);
    EXPECT_EQ(logs.count("clipboard: shared with this client"), 0);
}

}  // namespace
