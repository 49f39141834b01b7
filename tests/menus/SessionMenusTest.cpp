// The session's side of the menus and of the focus tracker, on the fake
// environment with a simulated tree: what goes to the client and what is
// written to the log.

#include "Ostrel/Wire/Envelope.hpp"
#include "Platform/Desktop/SimulatedAccessibility.hpp"
#include "Platform/Dispatch/VirtualDispatcher.hpp"
#include "Vorlane/Session/StreamSession.hpp"
#include "tests/support/FakeConnection.hpp"
#include "tests/support/FakeSessionEnvironment.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/SessionSetup.hpp"

#include <gtest/gtest.h>

namespace {

using ostrel::HostMessage;
using ostrel::Packet;
using platform::SimulatedAccessibility;
using Node = SimulatedAccessibility::Node;

// Runs a real session on virtual time. What it sends is caught by the fake connection and opened
// with the same key, so the tests read it as a client would.
class SessionMenusTest : public ::testing::Test {
protected:
    SessionMenusTest() {
        environment->accessibility = bus;
        app = Node::menuBarOf({Node::item("File", {Node::item("Open"), Node::item("Close")})});
        bus->setFrontApp("Editor", 42, app);
    }

    // Starts a session and throws away the packets of the start, so that a test counts only what
    // its own steps cause.
    std::shared_ptr<vorlane::StreamSession> started() {
        auto session = vorlane::StreamSession::make(
            tessary_test::sessionSetup(connection, ostrel::Hello(1280, 720, 30, 4000), key, environment), dispatcher);
        onMain([&] { session->start([](std::exception_ptr) {}); });
        opened();  // what the start sent
        return session;
    }
    // Returns once the dispatcher is idle, so follow-up work that is already due has run too. That
    // is why callers may capture locals by reference and check results on the next line.
    void onMain(std::function<void()> work) {
        dispatcher.main().post(std::move(work));
        dispatcher.runUntilIdle();
    }
    // Takes what was sent since the last call and unpacks it from envelope to sealed body to
    // packet. Whatever fails a step is skipped without an error, so a test has to check how many
    // packets it got.
    std::vector<Packet> opened() {
        std::vector<Packet> found;
        for (const auto& datagram : connection->take()) {
            auto envelope = ostrel::Envelope::decode(datagram);
            if (!envelope) continue;
            if (auto body = receiver.open(envelope->body))
                if (auto packet = Packet::decode(*body)) found.push_back(*packet);
        }
        return found;
    }
    // The whole host messages among the packets (each of one piece here).
    static std::vector<HostMessage> messages(const std::vector<Packet>& packets) {
        std::vector<HostMessage> found;
        for (const auto& packet : packets)
            if (const auto* piece = packet.as<Packet::Message>())
                if (auto message = HostMessage::decode(piece->fragment.payload)) found.push_back(*message);
        return found;
    }

    // Declared first, so it exists before the objects that may log and is destroyed after them.
    tessary_test::LogCapture logs;
    // Must come before the environment, which is built from it.
    platform::VirtualDispatcher dispatcher;
    std::shared_ptr<SimulatedAccessibility> bus = std::make_shared<SimulatedAccessibility>();
    std::shared_ptr<tessary_test::FakeSessionEnvironment> environment =
        std::make_shared<tessary_test::FakeSessionEnvironment>(dispatcher);
    std::shared_ptr<tessary_test::FakeConnection> connection = std::make_shared<tessary_test::FakeConnection>();
    // Must come before the receiver, whose initializer uses it.
    platform::crypto::Key32 key = platform::crypto::x25519GenerateKey();
    ostrel::SecureReceiver receiver{key};
    std::shared_ptr<Node> app;
};

TEST_F(SessionMenusTest, ListsAndSearchesAreAnsweredTwiceAndAFailedChoiceIsLogged) {
    auto session = started();
    struct Case {
        const char* name;
        ostrel::MenuRequest request;
        std::vector<std::string> titles;
    };
    // The fourth value is the text that goes with the request: empty for a list, the words to look
    // for in a search, and the item's title for a choice. The last flag marks a search, the middle
    // one a choice.
    const Case cases[] = {
        {"list", {7, {0}, false, "", false}, {"Open", "Close"}},
        {"search", {8, {}, false, "clo", true}, {"Close"}},
    };
    for (const Case& c : cases) {
        onMain([&] { session->handleMenuRequest(c.request); });
        const auto sent = messages(opened());
        ASSERT_EQ(sent.size(), 2u) << c.name;
        EXPECT_EQ(sent[0], sent[1]) << c.name;
        const auto* reply = sent[0].as<HostMessage::MenuReply>();
        ASSERT_TRUE(reply) << c.name;
        EXPECT_EQ(reply->reply.requestID, c.request.requestID) << c.name;
        std::vector<std::string> titles;
        for (const auto& entry : reply->reply.entries) titles.push_back(entry.title);
        EXPECT_EQ(titles, c.titles) << c.name;
    }

    const std::string failed = "menu: could not choose an item (the menu changed, or the app refused)";
    // The path leads to "Close" but the title differs in case, so nothing is pressed. The client
    // gets no answer to a choice; only the log tells of the failure.
    onMain([&] { session->handleMenuRequest({9, {0, 1}, true, "close", false}); });
    EXPECT_TRUE(opened().empty());
    EXPECT_EQ(logs.count(failed), 1);
    onMain([&] { session->handleMenuRequest({9, {0, 1}, true, "Close", false}); });
    EXPECT_TRUE(opened().empty());
    // Still 1 from the refused choice: one that succeeds adds no line.
    EXPECT_EQ(logs.count(failed), 1);
    // The tree has a menu node between an item and its commands, which request paths leave out:
    // File, its menu, then "Close". Path {0, 1} is therefore children 0, 0, 1 here.
    EXPECT_EQ(app->menuBar->children[0]->children[0]->children[1]->presses, 1);

    // A request still queued when the session stops sends nothing.
    dispatcher.main().post([&] {
        // Both calls share one job, so the session has stopped before anything the request queued
        // can run.
        session->handleMenuRequest({10, {}, false, "", false});
        session->stop([](std::exception_ptr) {});
    });
    dispatcher.runUntilIdle();
    // Looks at host messages only; other packets would not fail the test.
    EXPECT_TRUE(messages(opened()).empty());
}

TEST_F(SessionMenusTest, AClickIntoATextFieldTellsTheClientAndTheLog) {
    auto field = std::make_shared<Node>();
    field->role = platform::accessible_role::textField;
    field->frame = platform::Rect{100, 100, 300, 30};
    field->caret = {platform::CaretReading::Kind::place, {150, 105, 0, 20}};
    // Focused before the session starts, so the first tick finds a field the client did not click
    // into.
    bus->setFocused(field);
    auto session = started();
    dispatcher.advance(0.6);  // the first tick: the caret's hint
    auto sent = opened();
    // One packet, the hint: a field that already had the focus is not announced as entered.
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(sent[0].as<Packet::FocusHint>());
    // The position is a share of the display: 150 points give 0.15, which fits a width of 1000
    // points. The click at 0.2 below is then at 200, within the field's 100 to 400.
    EXPECT_FLOAT_EQ(sent[0].as<Packet::FocusHint>()->x, 0.15f);

    // A left click released on the display reaches the tracker.
    onMain([&] {
        // Press and release go in as two numbered inputs, in order, within one job.
        session->handleInput(ostrel::InputPacket(1, ostrel::InputEvent::Pointer{ostrel::PointerPhase::down,
                                                                                  ostrel::PointerButton::left, 0.2f, 0.11f}));
        session->handleInput(ostrel::InputPacket(2, ostrel::InputEvent::Pointer{ostrel::PointerPhase::up,
                                                                                  ostrel::PointerButton::left, 0.2f, 0.11f}));
    });
    dispatcher.advance(0.15);
    sent = opened();
    std::size_t hints = 0;
    for (const auto& packet : sent) hints += packet.as<Packet::FocusHint>() ? 1 : 0;
    EXPECT_EQ(hints, 2u);
    const auto told = messages(sent);
    // One click sends two messages but writes a single log line.
    ASSERT_EQ(told.size(), 2u);
    EXPECT_TRUE(told[0].as<HostMessage::TextFieldEntered>());
    EXPECT_EQ(logs.count("keyboard: the client clicked into a text field (AXTextField in Editor; caret at 150,105 0x20); "
                         "told the client"),
              1);
    // Stopped on the main queue while the fixture's dispatcher and connection still exist.
    onMain([&] { session->stop([](std::exception_ptr) {}); });
}

}  // namespace
