/*
 * Drives a server on a virtual clock and a simulated network to check what it does about clients
 * that fall silent. Once a second the watchdog compares each session's silence with its limits:
 * past 2 s held buttons are released, past 10 s a display session is parked and past 70 s it is
 * ended, while keyboard use ends past 10 s without parking. Only packets that open with the
 * session's key count as being heard; replayed handshakes, forged datagrams and strangers do not.
 * The tests move time by hand and read the outcome from the session, the recorded desktop events
 * and the log.
 */
#include "tests/server/ServerFixture.hpp"

#include "Platform/Input/Events.hpp"

#include <cmath>

namespace tessary_test {
namespace {

using vorlane::InputInjector;

class WatchdogTest : public ServerFixture {
protected:
    // The hook gives each new session an injector that writes to the recording sink, with a fixed
    // frame of 1000 by 1000 points. It has to be in place before a session is made, so it is set
    // here and not in the tests.
    WatchdogTest() {
        sessionMade = [this](const std::shared_ptr<vorlane::StreamSession>& session) {
            session->setInjector(InputInjector::make(
                [] { return std::optional<platform::Rect>(platform::Rect{0, 0, 1000, 1000}); }, sink, nullptr,
                dispatcher.main(), dispatcher.clock()));
        };
    }

    // Admits the client `offset` seconds into the watchdog's second and holds
    // the left button down, so a release shows on the desktop. A second
    // display comes from a window of its own beside the first.
    std::unique_ptr<FakeClient> admitHolding(FakeClient& who, std::uint8_t display, double offset) {
        // The server has to be running before the clock moves, because the offset is measured from
        // its start.
        server();
        advance(offset);
        FakeClient* sender = &who;
        std::unique_ptr<FakeClient> window;
        if (display == 1) {
            // A second display belongs to a client that already has its first one, so that is
            // admitted before, and the window uses the same key. The caller must keep the returned
            // window; for the other displays it is null.
            EXPECT_TRUE(admit(who, 0));
            window = client(false);
            window->key = who.key;
            sender = window.get();
        }
        EXPECT_TRUE(admit(*sender, display));
        // This is the last packet the server hears, so the silence is counted from here: the clock
        // does not move again until the caller advances it.
        sender->send(ostrel::Packet::Input{
            ostrel::InputPacket(1, ostrel::InputEvent::Button{true, ostrel::PointerButton::left})});
        dispatcher.runUntilIdle();
        EXPECT_TRUE(sink->isButtonDown(0));
        return window;
    }

    // Shared by all injectors and owned by the fixture, so the button can still be read after a
    // session has ended.
    std::shared_ptr<platform::RecordingEventSink> sink = std::make_shared<platform::RecordingEventSink>();
};

// What must hold after `silence` seconds without a packet. Display 0 is the first display, 1 the
// second and 2 keyboard use without a display.
struct Threshold {
    std::uint8_t display;
    double silence;
    bool released, parked, ended;
};

// Adds the parameter for the table of thresholds; the single tests below stay on the plain
// fixture.
class WatchdogThresholds : public WatchdogTest, public ::testing::WithParamInterface<Threshold> {};

// The watchdog ticks every whole second after start; admitting the client a
// fraction into a second puts a tick at exactly the silence wanted.
TEST_P(WatchdogThresholds, ActsOnlyPastEachThreshold) {
    const auto& c = GetParam();
    auto phone = client();
    // Ticks fall on whole seconds after start: admitting at the right
    // fraction of a second puts one at exactly this silence.
    const double offset = std::ceil(c.silence - 1e-9) - c.silence;
    // For a silence of 2.1 the offset is 0.9, and the tick at 3 s sees exactly 2.1. For 2.0 it is
    // 0. The 1e-9 keeps a whole number with a rounding error from being moved to the next second.
    auto window = admitHolding(*phone, c.display, offset);
    // Holding the session here keeps its send state readable after the server has let go of it.
    const auto session = c.display == 0 ? server().session() : c.display == 1 ? server().secondSession()
                                                                              : server().controlSession();
    ASSERT_TRUE(session);
    // The extra millisecond carries the clock past the tick, whatever the rounding of the sum.
    advance(c.silence + 0.001);

    EXPECT_EQ(!sink->isButtonDown(0), c.released);
    const auto held = c.display == 0 ? server().session() : c.display == 1 ? server().secondSession()
                                                                           : server().controlSession();
    EXPECT_EQ(held == nullptr, c.ended);
    // Ending does not clear the parked state: at 70.1 s a display session is both ended and
    // parked.
    EXPECT_EQ(session->sendState().isParked(), c.parked);
    const char* parkLine = c.display == 0 ? "client silent for 10 s: nothing is sent any more; its display is kept "
                                            "for 60 s in case it comes back"
                                          : "second display: its window silent for 10 s; kept for 60 s";
    if (c.display != 2) {
        // The count must stay at one although many ticks pass between parking and 69.9 s.
        EXPECT_EQ(logs.count(parkLine), c.parked ? 1 : 0);
    }
    const char* endLine = c.display == 0 ? "ending session: client silent for 70 s"
                          : c.display == 1 ? "ending the second display: its window silent for 70 s"
                                           : "ending keyboard use: silent for 10 s";
    EXPECT_EQ(logs.count(endLine), c.ended ? 1 : 0);
}

// The limits are strict: a silence of exactly 2 or 10 s does nothing yet, and a tenth more does.
INSTANTIATE_TEST_SUITE_P(
    AllKinds, WatchdogThresholds,
    ::testing::Values(Threshold{0, 1.9, false, false, false}, Threshold{0, 2.0, false, false, false},
                      Threshold{0, 2.1, true, false, false}, Threshold{0, 9.9, true, false, false},
                      Threshold{0, 10.0, true, false, false}, Threshold{0, 10.1, true, true, false},
                      Threshold{0, 69.9, true, true, false}, Threshold{0, 70.1, true, true, true},
                      Threshold{1, 1.9, false, false, false}, Threshold{1, 2.1, true, false, false},
                      Threshold{1, 10.0, true, false, false}, Threshold{1, 10.1, true, true, false},
                      Threshold{1, 69.9, true, true, false}, Threshold{1, 70.1, true, true, true},
                      Threshold{2, 2.0, false, false, false}, Threshold{2, 2.1, true, false, false},
                      Threshold{2, 9.9, true, false, false}, Threshold{2, 10.0, true, false, false},
                      Threshold{2, 10.1, true, false, true}));

TEST_F(WatchdogTest, FirstTickComesOneSecondAfterStart) {
    auto phone = client();
    ASSERT_TRUE(admit(*phone));
    // Moves the last sign of life back by 100 s, past the 70 s limit, so the very first tick must
    // end the session.
    onMain([&] { server().session()->heard(server().session()->lastHeard() - 100); });  // long silent already
    advance(0.999);
    EXPECT_TRUE(server().session());
    advance(0.002);
    EXPECT_FALSE(server().session());
}

TEST_F(WatchdogTest, AParkedSessionIsResumedWithAKeyframeBeforeItsPacketIsHandled) {
    auto phone = client();
    ASSERT_TRUE(admit(*phone));
    phone->packets();  // what admission sent
    auto session = server().session();
    // The tick at 10 s sees a silence of exactly 10 and does nothing; the one at 11 s parks.
    advance(11);
    ASSERT_TRUE(session->sendState().isParked());

    // At the moment the pong leaves, the session must already be un-parked and
    // its keyframe asked for.
    std::optional<std::pair<bool, std::int64_t>> atPong;
    // The filter sees a datagram as it is sent, which shows the order of steps; checking after the
    // run could not tell whether the session was resumed before or after the pong. Returning true
    // lets the datagram through.
    network.setFilter([&](const platform::SimulatedNetwork::Datagram& datagram) {
        if (!datagram.content.empty() && datagram.content[0] == 0xA3 && datagram.from.port == port) {
            const auto sent = session->sendState().snapshot();
            atPong = {sent.parked, sent.keyframesForced};
        }
        return true;
    });
    phone->send(ostrel::Packet::Ping{7});
    dispatcher.runUntilIdle();
    ASSERT_TRUE(atPong);
    EXPECT_FALSE(atPong->first);
    EXPECT_EQ(atPong->second, 1);
    EXPECT_EQ(logs.count("the client is heard again: carrying on with the same display"), 1);
    // The earlier packets were drained above, so this one is the pong.
    EXPECT_EQ(phone->packets().size(), 1u);
}

TEST_F(WatchdogTest, AReplayedFirstMessageIsAnsweredButKeepsNoDeadClientAlive) {
    auto phone = client();
    const auto captured = phone->message1(hello());
    phone->sendInit(captured);
    dispatcher.runUntilIdle();
    ASSERT_TRUE(phone->finish());
    auto session = server().session();
    ASSERT_TRUE(session);
    // The client dies at once; its first message comes again every 5 s from
    // its address and port.
    for (int second = 1; second <= 71; ++second) {
        advance(1);
        // Replays fall at 5, 10 and so on up to 70 s, which makes 14. If one counted as a sign of
        // life, parking at 11 s and the end at 71 s would come later.
        if (second % 5 == 0) {
            phone->sendInit(captured);
            dispatcher.runUntilIdle();
        }
        if (second <= 70) {
            EXPECT_EQ(session->sendState().isParked(), second > 10) << second << " s";
        }
        EXPECT_EQ(server().session() == session, second <= 70) << second << " s";
    }
    // Each replay while the session lived got the same answer as the first.
    EXPECT_EQ(phone->handshakeAnswers(), 1 + 14);
    EXPECT_EQ(logs.count("client silent for 10 s: nothing is sent any more"), 1);
    EXPECT_EQ(logs.count("ending session: client silent for 70 s"), 1);
}

TEST_F(WatchdogTest, AForgedTransportDatagramNeitherRefreshesNorUnparks) {
    auto phone = client();
    ASSERT_TRUE(admit(*phone));
    auto session = server().session();
    advance(11);
    ASSERT_TRUE(session->sendState().isParked());
    // Taken 11 s into the silence, so a refresh by the datagrams below would change it.
    const double heard = session->lastHeard();

    auto sealed = *phone->sender->seal(ostrel::Packet(ostrel::Packet::Keepalive{}).encode());
    // One flipped bit in an otherwise valid keepalive is enough for it not to open.
    sealed.back() ^= 0x01;
    phone->connection->send(ostrel::Envelope::transport(sealed).encode());
    phone->connection->send(ostrel::Bytes{0xA3, 1, 2, 3});  // too short to open
    dispatcher.runUntilIdle();
    EXPECT_TRUE(session->sendState().isParked());
    EXPECT_EQ(session->lastHeard(), heard);
    EXPECT_EQ(session->sendState().snapshot().keyframesForced, 0);
    EXPECT_EQ(logs.count("heard again"), 0);
}

TEST_F(WatchdogTest, StrayTransportIsCountedAlwaysAndLoggedAtMostEveryFiveSeconds) {
    auto stranger = client(false);
    for (int i = 0; i < 3; ++i) stranger->connection->send(ostrel::Bytes{0xA3, 0, 0, 0, 0, 0, 0, 0, 0});
    dispatcher.runUntilIdle();
    EXPECT_EQ(server().strayPackets(), 3);
    EXPECT_EQ(logs.count(" packet(s) so far from 10.0.0.2:"), 1);
    advance(5.1);
    stranger->connection->send(ostrel::Bytes{0xA3, 0});
    dispatcher.runUntilIdle();
    // The total includes the two packets that were counted but not logged.
    EXPECT_EQ(logs.count("4 packet(s) so far from"), 1);
}

TEST_F(WatchdogTest, ConnectionsThatNeverHandshakeAreBoundedAndExpire) {
    server();
    // Keeps the connections open, so the count cannot fall because a client went away.
    std::vector<std::unique_ptr<FakeClient>> sources;
    for (std::size_t i = 0; i < vorlane::HostServer::strangerLimit + 20; ++i) {
        sources.push_back(client(false));
        sources.back()->connection->send(ostrel::Bytes{0x00});
    }
    dispatcher.runUntilIdle();
    EXPECT_EQ(server().strangerCount(), vorlane::HostServer::strangerLimit);

    auto phone = client();
    // A full table of strangers must not keep a real client out.
    ASSERT_TRUE(admit(*phone));
    // The phone is silent during this time too, so the wait must stay within the 70 s after which
    // its session would end.
    advance(vorlane::HostServer::strangerIdleSeconds + 2);
    EXPECT_EQ(server().strangerCount(), 0u);
    ASSERT_TRUE(server().session());  // a session's connection is no stranger
}

}  // namespace
}  // namespace tessary_test
