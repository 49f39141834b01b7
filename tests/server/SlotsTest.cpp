/*
 * Checks how the host's session slots fill, change hands and empty; the hello's display number
 * picks the slot, 0 for the first display, 1 for the second and 2 for keyboard use. slowSessions
 * gives starts and stops a length in virtual time, so a test can act while one is still running
 * and then advance past its end. The fixture reads that work each time it runs, so it can be
 * changed on a live server. answersPing shows whether a client still has a session that hears it.
 */
#include "tests/server/ServerFixture.hpp"

#include <stdexcept>

namespace tessary_test {
namespace {

using vorlane::StreamSession;

class SlotsTest : public ServerFixture {
protected:
    // Start and stop work that take this long on the task threads.
    void slowSessions(double startSeconds, double stopSeconds, bool startFails = false) {
        // Copies the durations, since this work runs after slowSessions has returned.
        startWork = [=, this](StreamSession::Completion done) {
            dispatcher.taskPool().postAfter(startSeconds, [=] {
                // A null exception pointer means the start succeeded. The text of the error ends
                // up in the server's "could not start session" line.
                done(startFails ? std::make_exception_ptr(std::runtime_error("no display")) : nullptr);
            });
        };
        stopWork = [=, this](StreamSession::Completion done) {
            dispatcher.taskPool().postAfter(stopSeconds, [=] { done(nullptr); });
        };
    }
    // The number is echoed in the pong and marks this very ping, so use a different one for each
    // call. The call also consumes whatever else the client had received, so read messages of
    // interest first.
    bool answersPing(FakeClient& who, std::uint64_t nanos) {
        who.send(ostrel::Packet::Ping{nanos});
        dispatcher.runUntilIdle();
        for (const auto& packet : who.packets())
            if (auto pong = packet.as<ostrel::Packet::Pong>(); pong && pong->pong.clientSentNanos == nanos) return true;
        return false;
    }
};

TEST_F(SlotsTest, AByeDuringTheStartEndsTheSessionAndTheStartFinishesHarmlessly) {
    slowSessions(3, 0);
    auto phone = client();
    ASSERT_TRUE(admit(*phone));
    EXPECT_TRUE(answersPing(*phone, 1));  // answered while the start still runs
    phone->send(ostrel::Packet::Bye{});
    dispatcher.runUntilIdle();
    EXPECT_FALSE(server().session());
    EXPECT_FALSE(server().sessionKey());
    EXPECT_FALSE(server().connectedDeviceName());
    EXPECT_EQ(logs.count("ending session: client said bye"), 1);
    // The start was due at 3 seconds, so 4 goes past it. Its late success must not put the ended
    // session back into the slot, and the stop must be logged once.
    advance(4);
    EXPECT_FALSE(server().session());
    EXPECT_EQ(logs.count("session stopped"), 1);
    EXPECT_EQ(phone->connection->state(), platform::ConnectionState::ready);  // the host's side is gone, not ours
}

TEST_F(SlotsTest, AReconnectDuringAStopKeepsTheConnectionTheNewSessionUses) {
    slowSessions(0, 2);
    auto phone = client();
    ASSERT_TRUE(admit(*phone));
    phone->send(ostrel::Packet::Bye{});
    dispatcher.runUntilIdle();
    advance(0.5);
    // Same source, new handshake, while the old session still stops.
    ASSERT_TRUE(admit(*phone));
    ASSERT_TRUE(server().session());
    // made still holds the old session, so its address cannot have been used again and a different
    // pointer means a different session.
    EXPECT_NE(server().session(), made[0]);
    // The old stop takes 2 seconds and 0.5 have passed, so it ends within these 3. Its cleanup
    // must leave the connection open, because the new session speaks through the same one.
    advance(3);
    EXPECT_EQ(logs.count("session stopped"), 1);
    EXPECT_TRUE(answersPing(*phone, 2));
}

TEST_F(SlotsTest, AFailedStartHoldsOffTheDeviceThatFailedForFiveSeconds) {
    slowSessions(0.5, 0, true);
    auto phone = client();
    ASSERT_TRUE(admit(*phone));
    advance(0.6);
    EXPECT_EQ(logs.count("could not start session: no display"), 1);
    EXPECT_FALSE(server().session());
    EXPECT_FALSE(server().connectedDeviceName());
    const auto ignoredBefore = server().ignoredHandshakes();
    // The start failed at 0.5 seconds. This brings the clock to 0.6 + 4.8 = 5.4, which is 4.9
    // after the failure and just inside the hold; the 0.2 added further down makes it 5.1, just
    // outside.
    advance(4.8);
    EXPECT_FALSE(admit(*phone));
    // Keyboard use is refused as well: the hold is on the device, not on the slot whose start
    // failed.
    EXPECT_FALSE(admit(*phone, 2));
    EXPECT_EQ(server().ignoredHandshakes(), ignoredBefore);  // dropped without a note
    // Another device is not held back by the phone's failure.
    startWork = nullptr;
    // With both cleared, the fixture falls back to a start and stop that succeed at once.
    stopWork = nullptr;
    auto tablet = client(true, "Tablet");
    EXPECT_TRUE(admit(*tablet, hello(0, std::nullopt, "Tablet")));
    advance(0.2);
    EXPECT_TRUE(admit(*phone));
}

TEST_F(SlotsTest, AnotherDeviceTakesTheMacAfterTheOldSessionStopped) {
    slowSessions(0, 1);
    auto phone = client(true, "Phone");
    auto tablet = client(true, "Tablet");
    ASSERT_TRUE(admit(*phone));
    // Three reports are the fewest after which a rate is remembered; with two, the lookup below
    // would find nothing.
    for (int i = 0; i < 3; ++i) phone->send(ostrel::Packet::ClientReport{});
    dispatcher.runUntilIdle();
    // The rate the phone's reports led to is what is remembered for it.
    const int phoneRate = server().session()->sendState().targetKbps();
    // From here session() is the tablet's, which is why the phone's rate had to be read first.
    ASSERT_TRUE(admit(*tablet, hello(0, std::nullopt, "Tablet")));
    EXPECT_EQ(server().connectedDeviceName(), std::optional<std::string>("Tablet"));
    EXPECT_EQ(logs.count("\"Phone\" is told that \"Tablet\" takes the Mac"), 1);
    const auto& phoneKey = phone->key.publicKey;
    // The rate is stored at the handover already, before the advance that lets the phone's
    // 1-second stop finish. The ASSERT guards at(), which throws on a missing key.
    ASSERT_EQ(server().lastRates().count(phoneKey), 1u);
    EXPECT_EQ(server().lastRates().at(phoneKey).kbps, phoneRate);
    advance(2);
    EXPECT_EQ(logs.count("session stopped"), 1);
    EXPECT_FALSE(answersPing(*phone, 3));
    EXPECT_TRUE(answersPing(*tablet, 4));
}

TEST_F(SlotsTest, RatesAreRememberedOnlyAfterThreeReports) {
    for (int reports : {2, 3}) {
        // A new client has a new key, and rates are kept by key, so the round with 2 reports
        // cannot affect the round with 3.
        auto phone = client();
        ASSERT_TRUE(admit(*phone));
        for (int i = 0; i < reports; ++i) phone->send(ostrel::Packet::ClientReport{});
        dispatcher.runUntilIdle();
        onMain([&] { server().endSession("test"); });
        EXPECT_EQ(server().lastRates().count(phone->key.publicKey), reports >= 3 ? 1u : 0u) << reports;
    }
}

TEST_F(SlotsTest, EndingTheFirstDisplayEndsItsSecondFirst) {
    auto phone = client();
    ASSERT_TRUE(admit(*phone, 0));
    auto window = client(false);
    // Makes the unpaired client pass for the paired phone at another address. It has to happen
    // before admit, which builds the handshake from this key.
    window->key = phone->key;
    ASSERT_TRUE(admit(*window, 1));
    ASSERT_TRUE(server().secondSession());
    phone->send(ostrel::Packet::Bye{});
    dispatcher.runUntilIdle();
    const std::string text = logs.text();
    const auto second = text.find("ending the second display: its first display is ending");
    const auto first = text.find("ending session: client said bye");
    ASSERT_NE(second, std::string::npos);
    ASSERT_NE(first, std::string::npos);
    // Compares positions in the log text, so it is the order of the two endings that is tested,
    // not just that both happened.
    EXPECT_LT(second, first);
    EXPECT_FALSE(server().secondSession());
}

TEST_F(SlotsTest, ForgettingADeviceEndsAllItsSessionsKeyboardUseIncluded) {
    auto phone = client(true, "Phone");
    auto other = client(true, "Other");
    ASSERT_TRUE(admit(*phone, 0));
    auto keyboard = client(false);
    keyboard->key = phone->key;
    ASSERT_TRUE(admit(*keyboard, 2));

    // The other device is paired but has no session, so forgetting it must leave both of the
    // phone's sessions running.
    onMain([&] { server().endSession(other->key.publicKey, "the device was forgotten"); });
    EXPECT_TRUE(server().session());
    EXPECT_TRUE(server().controlSession());

    onMain([&] { server().endSession(phone->key.publicKey, "the device was forgotten"); });
    EXPECT_FALSE(server().session());
    EXPECT_FALSE(server().controlSession());
    EXPECT_EQ(logs.count("ending keyboard use: the device was forgotten"), 1);
}

TEST_F(SlotsTest, ANewKeyboardUseReplacesTheOldSilently) {
    auto first = client(true, "First");
    auto second = client(true, "Second");
    ASSERT_TRUE(admit(*first, 2));
    ASSERT_TRUE(admit(*second, hello(2, std::nullopt, "Second")));
    // made lists sessions in the order they were created, so index 1 is the second device's.
    EXPECT_EQ(server().controlSession(), made[1]);
    EXPECT_EQ(logs.count("ending keyboard use"), 0);
    EXPECT_EQ(logs.count("session stopped"), 1);
    EXPECT_FALSE(answersPing(*first, 5));
}

}  // namespace
}  // namespace tessary_test
