/*
 * Sends packets from an admitted fake client and checks which part of the session they reach. The
 * test class hooks into session creation and gives each session an injector that posts to a
 * recording sink, so input can be seen without touching a real screen. A test sends, runs the
 * dispatcher until idle, and then compares replies, session state, log and sink with what it
 * expects. Calls made directly on the server to end a session or ask its ways in go through
 * onMain().
 */
#include "tests/server/ServerFixture.hpp"

#include "Platform/Input/Events.hpp"

#include <algorithm>

namespace tessary_test {
namespace {

using ostrel::Packet;

class DispatchTest : public ServerFixture {
protected:
    // The hook is installed in the constructor so that it is in place before any test admits a
    // client.
    DispatchTest() {
        sessionMade = [this](const std::shared_ptr<vorlane::StreamSession>& session) {
            // A fixed 1000 x 1000 rectangle stands for the screen, so pointer positions can be
            // mapped without a display.
            session->setInjector(vorlane::InputInjector::make(
                [] { return std::optional<platform::Rect>(platform::Rect{0, 0, 1000, 1000}); }, sink, nullptr,
                dispatcher.main(), dispatcher.clock()));
            // Records how many events the sink held when the click arrived. This makes the order
            // visible: had the hook run before the injector, the release would be missing from the
            // number.
            session->setFocusClickHook([this] { clicks.push_back(sink->posted().size()); });
        };
    }

    // Wraps an event as a packet. Sequence numbers are given by the caller and rise within a
    // session.
    static Packet input(std::uint32_t sequence, ostrel::InputEvent event) {
        return Packet::Input{ostrel::InputPacket(sequence, std::move(event))};
    }

    // One sink serves all sessions of a test, which is why the routing test clears it before each
    // packet.
    std::shared_ptr<platform::RecordingEventSink> sink = std::make_shared<platform::RecordingEventSink>();
    // The number of events posted when each click reached the focus tracker.
    std::vector<std::size_t> clicks;
};

// The one visible result a packet is expected to have. The checks compare in both directions, so a
// packet that also sets off another row's effect fails.
enum class Effect { none, pong, report, reshaped, keyframe, ended, injected, message, menu, clipboard, microphone, nack };

struct Route {
    const char* name;
    Packet packet;
    Effect effect;
};

// Each row gets its own client and session, sends one packet and goes through the same list of
// checks. Most checks have the form "seen == expected", so they also prove that the packet did not
// reach the other places.
TEST_F(DispatchTest, EveryPacketKindGoesWhereItBelongs) {
    ostrel::Hello reshape(1280, 800, 30, 4000);
    reshape.version = 2;
    const Route routes[] = {
        {"hello", Packet::Hello{ostrel::Hello(1, 1, 1, 1)}, Effect::none},
        {"keepalive", Packet::Keepalive{}, Effect::none},
        {"requestKeyframe", Packet::RequestKeyframe{}, Effect::keyframe},
        {"video", Packet::Video{ostrel::VideoFragment{1, 0, 1, true, 5, {1, 2, 3}}}, Effect::none},
        {"bye", Packet::Bye{}, Effect::ended},
        {"input", input(1, ostrel::InputEvent::Text{"a"}), Effect::injected},
        {"focusHint", Packet::FocusHint{0.5f, 0.5f}, Effect::none},
        {"keyLabels", Packet::KeyLabels{}, Effect::none},
        {"message", Packet::Message{ostrel::MessageFragment{1, 0, 1, {9}}}, Effect::message},
        {"menuRequest", Packet::MenuRequest{ostrel::MenuRequest{1, {0}, false, "", false}}, Effect::menu},
        {"ping", Packet::Ping{77}, Effect::pong},
        {"pong", Packet::Pong{ostrel::Pong{1, 2, 3}}, Effect::none},
        {"clientReport", Packet::ClientReport{}, Effect::report},
        {"reconfigure", Packet::Reconfigure{reshape}, Effect::reshaped},
        {"messageAck", Packet::MessageAck{3}, Effect::clipboard},
        {"blobRequest", Packet::BlobRequest{4}, Effect::clipboard},
        {"blobData", Packet::BlobData{4, 0, 3, {1, 2, 3}}, Effect::clipboard},
        {"blobAck", Packet::BlobAck{4, 3}, Effect::clipboard},
        {"audio", Packet::Audio{1, 2, {0xF8, 0xFF, 0xFE}}, Effect::microphone},
        {"videoNack", Packet::VideoNack{9, {1}}, Effect::nack},
    };
    // Adding or removing a row means changing this number too.
    ASSERT_EQ(std::size(routes), 20u);
    for (const auto& route : routes) {
        SCOPED_TRACE(route.name);
        // A packet that cannot be decoded would be dropped and would look just like a row with no
        // effect, so the table itself is checked first.
        ASSERT_TRUE(Packet::decode(route.packet.encode())) << "the table's packet must be well formed";
        auto phone = client();
        ASSERT_TRUE(admit(*phone));
        // Kept in a local because the checks go on using it after the bye row, when
        // server().session() is already null.
        auto session = server().session();
        // Puts time between admission and the packet, so that lastHeard() equal to the present can
        // only come from the packet.
        advance(1.5);
        phone->packets();  // what admission sent
        // The log grows over all rows; its length now marks where this packet's own lines begin.
        const std::string before = logs.text();
        sink->clear();

        phone->send(route.packet);
        dispatcher.runUntilIdle();
        const std::string after = logs.text().substr(before.size());
        auto has = [&](const char* line) { return after.find(line) != std::string::npos; };

        // Holds for each row, including those with no effect: any well-formed packet in the table
        // shows that the client is alive.
        EXPECT_DOUBLE_EQ(session->lastHeard(), dispatcher.clock().uptimeNow());
        // Read once and kept, since reading empties the list and several checks need the replies.
        const auto replies = phone->packets();
        EXPECT_EQ(replies.size() == 1 && replies[0].as<Packet::Pong>() &&
                      replies[0].as<Packet::Pong>()->pong.clientSentNanos == 77,
                  route.effect == Effect::pong);
        // A whole message is acknowledged, whatever it holds.
        const bool acked = replies.size() == 1 && replies[0].as<Packet::MessageAck>() &&
                           replies[0].as<Packet::MessageAck>()->messageID == 1;
        EXPECT_EQ(acked, route.effect == Effect::message);
        EXPECT_EQ(replies.empty(),
                  route.effect != Effect::pong && route.effect != Effect::message && route.effect != Effect::menu);
        EXPECT_EQ(session->sendState().snapshot().reportCount, route.effect == Effect::report ? 1u : 0u);
        // A shape change holds the rate controller; a granted keyframe request
        // is remembered by the send path.
        EXPECT_EQ(session->sendState().snapshot().holdReports > 0, route.effect == Effect::reshaped);
        EXPECT_EQ(session->videoPath().lastKeyframeAsked().has_value(), route.effect == Effect::keyframe);
        EXPECT_EQ(server().session() == nullptr, route.effect == Effect::ended);
        EXPECT_EQ(!sink->posted().empty(), route.effect == Effect::injected);
        // A menu request is answered twice, here with the reason nothing can be read.
        bool menuAnswered = replies.size() == 2;
        // Both replies must be messages that decode to a menu reply for request 1 with a problem
        // set. The payload is decoded straight from the fragment, so each reply has to fit in a
        // single one. For rows without two replies the flag starts false and stays so.
        for (const auto& reply : replies) {
            const auto* piece = reply.as<Packet::Message>();
            const auto message = piece ? ostrel::HostMessage::decode(piece->fragment.payload) : std::nullopt;
            const auto* answer = message ? message->as<ostrel::HostMessage::MenuReply>() : nullptr;
            menuAnswered = menuAnswered && answer && answer->reply.requestID == 1 && answer->reply.problem;
        }
        EXPECT_EQ(menuAnswered, route.effect == Effect::menu);
        ASSERT_TRUE(session->clipboard());
        // Four kinds of packet go to the clipboard: the message acknowledgement and the three blob
        // packets. The count shows that it received the packet, not what it did with it.
        EXPECT_EQ(session->clipboard()->packetsSeen(), route.effect == Effect::clipboard ? 1u : 0u);
        // The session's sound room takes it (this host has no virtual microphone).
        EXPECT_EQ(has("microphone: the client sends its microphone, but"), route.effect == Effect::microphone);
        // Clears the way for the next row, so that no state carries over. After the bye row there
        // is no session left to end.
        onMain([&] { server().endSession("next case"); });
    }
}

// Without the permission nothing is posted and nothing is logged. Once it is granted, the same
// session posts input again, so the permission must be looked up while running and not just when
// the injector is made. Whether the earlier "a" is posted later is left open.
TEST_F(DispatchTest, InputWaitsForAccessibilityAndTakesItWithoutARestart) {
    auto phone = client();
    ASSERT_TRUE(admit(*phone));
    accessibility->set(false);
    const std::string before = logs.text();
    phone->send(input(1, ostrel::InputEvent::Text{"a"}));
    dispatcher.runUntilIdle();
    EXPECT_TRUE(sink->posted().empty());
    EXPECT_EQ(logs.text(), before);

    accessibility->set(true);
    phone->send(input(2, ostrel::InputEvent::Text{"b"}));
    dispatcher.runUntilIdle();
    EXPECT_FALSE(sink->posted().empty());
}

// A left release can arrive as a pointer event or as a button event, and both count. Of the seven
// inputs these are the 2nd and the 6th; the right releases, 4th and 7th, must not reach the hook.
TEST_F(DispatchTest, OnlyALeftReleaseReachesTheFocusTrackerAfterTheInjector) {
    auto phone = client();
    ASSERT_TRUE(admit(*phone));
    using ostrel::InputEvent;
    using ostrel::PointerButton;
    using ostrel::PointerPhase;
    phone->send(input(1, InputEvent::Pointer{PointerPhase::down, PointerButton::left, 0.5f, 0.5f}));
    phone->send(input(2, InputEvent::Pointer{PointerPhase::up, PointerButton::left, 0.5f, 0.5f}));
    phone->send(input(3, InputEvent::Button{true, PointerButton::right}));
    phone->send(input(4, InputEvent::Button{false, PointerButton::right}));
    phone->send(input(5, InputEvent::Button{true, PointerButton::left}));
    phone->send(input(6, InputEvent::Button{false, PointerButton::left}));
    phone->send(input(7, InputEvent::Pointer{PointerPhase::up, PointerButton::right, 0.5f, 0.5f}));
    dispatcher.runUntilIdle();
    ASSERT_EQ(clicks.size(), 2u);
    // Each click came after its release was posted.
    EXPECT_GE(clicks[0], 2u);
    EXPECT_GT(clicks[1], clicks[0]);
}

// The size limits match those of a first hello, and version 1 is refused even with a good shape. A
// refused reconfigure leaves the session running with its rate controller untouched.
TEST_F(DispatchTest, ReconfigureTakesOnlyHellosWithinBounds) {
    struct Case {
        std::uint8_t version;
        std::uint16_t width, height;
        std::uint8_t fps;
        bool taken;
    } cases[] = {{2, 8192, 8192, 1, true}, {2, 8193, 100, 30, false}, {2, 100, 1, 30, false}, {2, 8, 8, 30, false},
                 {2, 100, 100, 0, false},  {1, 100, 100, 30, false}};
    for (const auto& c : cases) {
        auto phone = client();
        ASSERT_TRUE(admit(*phone));
        auto session = server().session();
        ostrel::Hello asked(c.width, c.height, c.fps, 3000);
        // Set after construction so that the table decides the version.
        asked.version = c.version;
        phone->send(Packet::Reconfigure{asked});
        dispatcher.runUntilIdle();
        // Only a change the session took holds its rate controller.
        EXPECT_EQ(session->sendState().snapshot().holdReports > 0, c.taken) << c.width << "x" << c.height << "@" << int(c.fps);
        onMain([&] { server().endSession("next case"); });
    }
}

// The two devices hold separate sessions, a display of kind 0 and keyboard use of kind 2. The bye
// must be matched to its sender: the phone's display stays up.
TEST_F(DispatchTest, AByeFromKeyboardUseEndsOnlyKeyboardUse) {
    auto phone = client(true, "Phone");
    auto keyboard = client(true, "Keyboard");
    ASSERT_TRUE(admit(*phone, 0));
    ASSERT_TRUE(admit(*keyboard, hello(2, std::nullopt, "Keyboard")));
    keyboard->send(Packet::Bye{});
    dispatcher.runUntilIdle();
    EXPECT_FALSE(server().controlSession());
    EXPECT_TRUE(server().session());
    EXPECT_EQ(logs.count("ending keyboard use: client said bye"), 1);
}

TEST_F(DispatchTest, TheWaysInNameTheHostAsItsAnnouncementDoes) {
    ostrel::MacWays ways;
    // The result is read right after this call, so onMain() has to finish the work before it
    // returns.
    onMain([&] { ways = server().ways(); });  // the server runs on MAIN
    EXPECT_NE(std::find(ways.localAddresses.begin(), ways.localAddresses.end(), "studio.local"), ways.localAddresses.end());
}

}  // namespace
}  // namespace tessary_test
