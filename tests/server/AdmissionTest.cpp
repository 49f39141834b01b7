/*
 * Sends first handshake messages from fake clients and checks which ones the server admits,
 * answers or ignores, and what shape and rates an admitted session gets. A test builds a hello,
 * sends it with sendInit() or admit(), then reads the result from the server, the device store,
 * the list of sessions made and the log. Host settings such as the pixel rate are set before the
 * first admission. Time is simulated and moves with advance(), so freshness, shares and pairing
 * offers can be tested to the second.
 */
#include "tests/server/ServerFixture.hpp"
#include "tests/support/FakeSessionEnvironment.hpp"

namespace tessary_test {
namespace {

class AdmissionTest : public ServerFixture {};

// message1() runs once, so the three sends carry identical bytes. On the first connection the
// repeat is answered from the stored reply and makes no second session. After reconnect() that
// reply no longer applies, and the timestamp is not newer than the one already taken, so the
// message is ignored.
TEST_F(AdmissionTest, RepeatedFirstMessageGetsTheStoredReplyOnItsConnectionOnly) {
    auto phone = client();
    const auto body = phone->message1(hello());
    phone->sendInit(body);
    dispatcher.runUntilIdle();
    phone->sendInit(body);
    dispatcher.runUntilIdle();
    ASSERT_EQ(phone->handshakeAnswers(), 2);
    std::vector<ostrel::Bytes> answers;
    // Keeps only the handshake answers, told apart by their first byte. The assertion above makes
    // sure there are two before they are indexed.
    for (const auto& datagram : phone->datagrams)
        if (!datagram.empty() && datagram[0] == 0xA2) answers.push_back(datagram);
    EXPECT_EQ(answers[0], answers[1]);
    EXPECT_EQ(made.size(), 1u);

    phone->reconnect();
    phone->sendInit(body);
    dispatcher.runUntilIdle();
    EXPECT_EQ(phone->handshakeAnswers(), 0);
    EXPECT_EQ(server().ignoredHandshakes(), 1);
    EXPECT_EQ(logs.count("latest: stale or replayed"), 1);
}

// The limit itself is outside: 599.9 s either way is admitted, 600.0 s is not. Each case needs a
// client with its own key, since -599.9 after +599.9 from one key would be refused as older than
// the last handshake.
TEST_F(AdmissionTest, ClientClockMayBeUpTo600SecondsAway) {
    struct Case {
        double offsetSeconds;
        bool admitted;
    } cases[] = {{599.9, true}, {-599.9, true}, {600.0, false}, {-600.0, false}};
    for (const auto& c : cases) {
        auto phone = client();
        // The sum is made in double because the offset may be negative; only the finished,
        // positive time becomes unsigned.
        const auto millis = static_cast<std::uint64_t>(static_cast<double>(nowMillis()) + c.offsetSeconds * 1000.0);
        EXPECT_EQ(admit(*phone, hello(0, millis)).has_value(), c.admitted) << c.offsetSeconds;
    }
}

// A timestamp must be strictly greater than the last one taken for the same key and kind, so an
// equal time fails just as an earlier one does. Reconnecting does not reset what is stored.
TEST_F(AdmissionTest, TimestampsRisePerKeyAndDisplayKind) {
    auto phone = client();
    const auto millis = nowMillis();
    ASSERT_TRUE(admit(*phone, hello(0, millis)));
    phone->reconnect();
    EXPECT_FALSE(admit(*phone, hello(0, millis)));
    EXPECT_FALSE(admit(*phone, hello(0, millis - 1)));
    // The same time for another kind of the same key is fresh.
    EXPECT_TRUE(admit(*phone, hello(2, millis)));
    // Kind 0 still stands at millis, untouched by the refusals and by kind 2, so one millisecond
    // more is enough.
    EXPECT_TRUE(admit(*phone, hello(0, millis + 1)));
    // A zero time with nothing stored is refused too.
    auto tablet = client(true, "Tablet");
    EXPECT_FALSE(admit(*tablet, hello(0, 0)));
}

// The first handshake is stored 500 s ahead. One second later the corrected clock is 500 - 1 = 499
// s behind it, which is the number the log gives.
TEST_F(AdmissionTest, AClockAheadSaysOnceWhyTheDeviceIsRefused) {
    auto phone = client();
    ASSERT_TRUE(admit(*phone, hello(0, nowMillis() + 500'000)));
    // Its clock is put right: the replay rule still refuses it, and the log
    // tells why, once.
    advance(1);
    EXPECT_FALSE(admit(*phone, hello(0)));
    EXPECT_FALSE(admit(*phone, hello(0)));
    EXPECT_EQ(logs.count("\"Phone\" is refused as stale or replayed: its clock is behind the last handshake by 499 s"), 1)
        << logs.text();
    EXPECT_EQ(logs.count("its clock is behind"), 1);
    // A plain replay of an old message says nothing of clocks.
    auto tablet = client(true, "Tablet");
    const auto millis = nowMillis();
    ASSERT_TRUE(admit(*tablet, hello(0, millis, "Tablet")));
    // The stored time here equals the host's own clock, not one ahead of it as the phone's was, so
    // the refusal gets no clock note and the count stays at the phone's one.
    EXPECT_FALSE(admit(*tablet, hello(0, millis - 1000, "Tablet")));
    EXPECT_EQ(logs.count("its clock is behind"), 1);
}

TEST_F(AdmissionTest, ADamagedDeviceListIsNamedInTheRefusal) {
    auto phone = client();
    // Broken JSON replaces the list after client() has paired the phone. The refusal must
    // therefore come from reading the file at admission, and the log must tell an unreadable list
    // from a device that was never in it.
    writeText(store.directory() / vorlane::HostStore::devicesFile, "[{");
    EXPECT_FALSE(admit(*phone));
    EXPECT_EQ(logs.count("latest: device is not paired (the list of paired devices cannot be read)"), 1);
}

// The rate is the ceiling divided by the pixels in a frame, rounded down. 8192 x 8192 is
// 67,108,864 pixels, and 995,328,000 / 67,108,864 is about 14.8, so 14. 7680 x 4320 is 33,177,600
// pixels, which gives exactly 30. A request above the ceiling is admitted at the lower rate, not
// refused.
TEST_F(AdmissionTest, TheFrameRateIsLoweredToThePixelRateCeiling) {
    auto environment = std::make_shared<FakeSessionEnvironment>(dispatcher);
    sessionEnvironment = environment;
    sessionsBuildInside = true;
    auto phone = client();
    auto largest = hello();
    largest.hello = ostrel::Hello(8192, 8192, 255, 5000);
    ASSERT_TRUE(admit(*phone, largest));
    advance(1);
    ASSERT_TRUE(server().session());
    EXPECT_EQ(server().session()->shape().fps, 14);
    EXPECT_EQ(environment->timesOf("encoder 8192x8192@14 ").size(), 1u);
    EXPECT_EQ(logs.count("the client asks for 8192x8192 at 255 fps; it gets 14 fps, as one session may cost at most "
                         "995328000 pixels a second"),
              1);
    EXPECT_EQ(logs.count(": 8192x8192 @ 14 fps, 5000 kbit/s"), 1);
    // A change of shape is held to the same ceiling.
    ostrel::Hello reshape(7680, 4320, 120, 5000);
    // A reconfigure hello of version 1 is not taken, so the version is set before sending.
    reshape.version = 2;
    phone->send(ostrel::Packet::Reconfigure{reshape});
    advance(1);
    EXPECT_EQ(environment->timesOf("encoder 7680x4320@30 ").size(), 1u);
    EXPECT_EQ(server().session()->shape().fps, 30);
    // And so is the shape a device that comes back brings with it.
    phone->reconnect();
    auto back = hello();
    back.hello = largest.hello;
    ASSERT_TRUE(admit(*phone, back));
    advance(1);
    // Still one session made: the device resumed the old one, so the ceiling has to be applied on
    // that path as well as when a session is built.
    EXPECT_EQ(made.size(), 1u);
    EXPECT_EQ(logs.count("\"Phone\" is back"), 1);
    EXPECT_EQ(server().session()->shape().fps, 14);
}

TEST_F(AdmissionTest, ThePixelRateCeilingIsASetting) {
    // 62,208,000 pixels a second. 1920x1080 at 60 would need twice that and gets 30; 1280x720 at
    // 60 needs 55,296,000 and keeps its 60.
    maxPixelRate = 1920LL * 1080 * 30;
    auto phone = client();
    auto asked = hello();
    asked.hello = ostrel::Hello(1920, 1080, 60, 5000);
    ASSERT_TRUE(admit(*phone, asked));
    EXPECT_EQ(server().session()->shape().fps, 30);
    auto tablet = client(true, "Tablet");
    auto small = hello(0, std::nullopt, "Tablet");
    small.hello = ostrel::Hello(1280, 720, 60, 5000);
    ASSERT_TRUE(admit(*tablet, small));
    EXPECT_EQ(server().session()->shape().fps, 60);
}

// The budget is shared by all addresses and is spent by bad messages too. Eight places sending
// five each use it up, after which even a paired phone with a good handshake is dropped.
TEST_F(AdmissionTest, AtMostFortyHandshakesPerWallClockSecond) {
    server();
    auto phone = client();
    const ostrel::Bytes forged(120, 0x5A);
    // Forty from eight places, within each place's share.
    std::vector<std::unique_ptr<FakeClient>> places;
    for (int i = 0; i < 8; ++i) {
        places.push_back(client(false));
        for (int j = 0; j < 5; ++j) places.back()->sendInit(forged);
    }
    dispatcher.runUntilIdle();
    EXPECT_EQ(server().ignoredHandshakes(), 40);
    // The 41st is noted as too many; the rest of that second is dropped unnoted,
    // however good it is.
    for (int i = 0; i < 3; ++i) places[i]->sendInit(forged);
    dispatcher.runUntilIdle();
    // Three more were sent but the count rose by one, so the counter stops following once the
    // budget is overrun. The phone's attempt below leaves it at 41 as well.
    EXPECT_EQ(server().ignoredHandshakes(), 41);
    EXPECT_FALSE(admit(*phone));
    EXPECT_EQ(server().ignoredHandshakes(), 41);

    advance(1);
    EXPECT_TRUE(admit(*phone));
}

TEST_F(AdmissionTest, OnePlaceFloodingSpendsItsOwnShareOnly) {
    server();
    auto flooder = client(false);
    auto phone = client();
    // The flooder's key is trusted, so its refusal at the end can only be due to its spent share
    // and not to missing pairing.
    store.trust("Flooder's own", flooder->key.publicKey);
    const ostrel::Bytes forged(120, 0x5A);
    auto flood = [&](int count) {
        for (int i = 0; i < count; ++i) {
            // Every second message comes from a new connection, so ten messages use five. The
            // share must be kept by address; a limit by port would start afresh each time.
            if (i % 2 == 0) flooder->reconnect();  // many ports, one address
            flooder->sendInit(forged);
        }
        dispatcher.runUntilIdle();
    };
    // A thousand forged first messages a second; the paired phone from
    // another address gets in every time it tries.
    for (int tick = 0; tick < 100; ++tick) {
        // Ten messages every 10 ms for 100 ticks make 1000 in one second. Counted against the
        // common budget of 40, they would use it up within four ticks, before the phone first
        // tries at tick 10.
        flood(10);
        if (tick % 20 == 10) {
            EXPECT_TRUE(admit(*phone, hello(2))) << "refused at " << tick * 10 << " ms";
        }
        advance(0.01);
    }
    // The place had its burst and then its rate; the budget of all
    // handshakes was never reached.
    EXPECT_EQ(server().ignoredHandshakes(), 1000);
    EXPECT_EQ(logs.count("too many at once"), 0);
    // A good handshake from the flooding place waits until its share comes back.
    flood(10);
    EXPECT_FALSE(admit(*flooder, hello(2)));
    advance(3);
    EXPECT_TRUE(admit(*flooder, hello(2)));
}

// A paired client with an old version gets an answer that names the host's version, 2, but no
// session. An unpaired one gets no answer. Both count as ignored handshakes.
TEST_F(AdmissionTest, OlderProtocolIsToldOnlyToAPairedClient) {
    auto paired = client(true);
    auto old = hello();
    old.hello.version = 1;
    const auto answer = admit(*paired, old);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->refusedForVersion, std::optional<std::uint8_t>(2));
    EXPECT_FALSE(answer->didPair);
    EXPECT_TRUE(made.empty());

    auto stranger = client(false);
    EXPECT_FALSE(admit(*stranger, old));
    EXPECT_EQ(logs.count("protocol version 1"), 1);  // the second note falls in the same 10 s
    EXPECT_EQ(server().ignoredHandshakes(), 2);
}

// A secret with one bit changed and a correct but shortened one both fail, and neither failure
// uses up the offer: the phone can still pair with it afterwards.
TEST_F(AdmissionTest, PairingNeedsTheOpenSecretWhileItIsValid) {
    const auto secret = store.beginPairing(300);
    auto withSecret = [&](ostrel::Bytes given) {
        auto h = hello();
        h.pairingSecret = std::move(given);
        return h;
    };
    ostrel::Bytes wrong = secret;
    wrong[15] ^= 1;
    auto guesser = client(false, "Guesser");
    EXPECT_FALSE(admit(*guesser, withSecret(wrong)));
    EXPECT_FALSE(admit(*guesser, withSecret(ostrel::Bytes(secret.begin(), secret.begin() + 8))));
    EXPECT_FALSE(store.isTrusted(guesser->key.publicKey));

    auto phone = client(false, "New Phone");
    const auto answer = admit(*phone, withSecret(secret));
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->didPair);
    EXPECT_TRUE(store.isTrusted(phone->key.publicKey));
    // Success closes the offer, so one secret pairs one device.
    EXPECT_FALSE(store.pendingPairing());
    // The name comes from the hello, which says "Phone" by default, not from the name given to
    // client().
    EXPECT_EQ(logs.count("paired with \"Phone\""), 1);

    // An offer that ran out pairs nobody.
    const auto later = store.beginPairing(300);
    advance(301);
    auto late = client(false, "Late");
    EXPECT_FALSE(admit(*late, withSecret(later)));
}

// Kind 0 is a first display, 1 a second display and 2 keyboard use; 3 is refused. A second display
// must come from the device that holds the first one. The refusals are phone 1, other 1, stranger
// 2 and phone 3, which makes the four counted below.
TEST_F(AdmissionTest, KindsNeedTrustAndSecondDisplaysTheirFirst) {
    auto phone = client();
    auto other = client(true, "Other");
    EXPECT_FALSE(admit(*phone, 1));  // no first display yet
    ASSERT_TRUE(admit(*phone, 0));
    EXPECT_FALSE(admit(*other, 1));  // another device's first display
    EXPECT_TRUE(admit(*phone, 1));
    EXPECT_EQ(logs.count("second display asked for without a first one"), 1);

    auto stranger = client(false);
    EXPECT_FALSE(admit(*stranger, 2));
    EXPECT_FALSE(admit(*phone, 3));
    EXPECT_EQ(server().ignoredHandshakes(), 4);
    EXPECT_TRUE(admit(*other, 2));
    ASSERT_TRUE(server().controlSession());
    EXPECT_TRUE(server().controlSession()->controlsOwnScreen);
    EXPECT_TRUE(server().secondSession()->isSecondary);
    EXPECT_FALSE(server().secondSession()->controlsOwnScreen);
}

// The upper limit is exact: 8192 passes and 8193 does not. Below, the table shows that 32 is
// enough and 8 is too small, and leaves the sizes between them open. One bad side or a zero frame
// rate is enough for a refusal.
TEST_F(AdmissionTest, FirstHelloGetsTheReconfigureBounds) {
    struct Case {
        std::uint16_t width, height;
        std::uint8_t fps;
        bool admitted;
    } cases[] = {{8192, 8192, 1, true}, {32, 32, 1, true}, {2, 2, 1, false}, {8, 8, 60, false}, {8193, 100, 60, false},
                 {100, 1, 60, false},   {0, 0, 60, false}, {1920, 1080, 0, false}};
    for (const auto& c : cases) {
        auto phone = client();
        auto h = hello();
        h.hello.pixelWidth = c.width;
        h.hello.pixelHeight = c.height;
        h.hello.fps = c.fps;
        // The frame rate is an 8-bit type, which a stream would print as a character without the
        // cast.
        EXPECT_EQ(admit(*phone, h).has_value(), c.admitted) << c.width << "x" << c.height << "@" << int(c.fps);
    }
}

TEST_F(AdmissionTest, SameClientResumesItsSessionWithNewKeys) {
    auto phone = client();
    ASSERT_TRUE(admit(*phone));
    auto first = server().session();
    phone->reconnect();
    // Time must move before the second handshake, as an equal timestamp would be refused as a
    // replay.
    advance(0.5);
    ASSERT_TRUE(admit(*phone));
    EXPECT_EQ(server().session(), first);
    EXPECT_EQ(made.size(), 1u);
    EXPECT_EQ(logs.count("\"Phone\" is back, from 10.0.0.2:"), 1);
    // Reading empties the list, so the pong is the only packet left to find below. Its echoed 42
    // shows that the new keys work in both directions.
    phone->packets();  // what admission sent
    phone->send(ostrel::Packet::Ping{42});
    dispatcher.runUntilIdle();
    const auto packets = phone->packets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].as<ostrel::Packet::Pong>()->pong.clientSentNanos, 42u);
}

TEST_F(AdmissionTest, NewSessionRatesFollowTheClientAndItsPicture) {
    // Must be set before the admission, since the session takes its rate limits when it starts.
    maxKbps = 4000;
    auto phone = client();
    ASSERT_TRUE(admit(*phone));
    auto& session = *server().session();
    // From away with nothing remembered: a careful 1500, ceiling lowered to the
    // host's maximum, floor from 1920x1080.
    const auto rates = session.sendState().snapshot();
    EXPECT_EQ(rates.targetKbps, 1500);
    EXPECT_EQ(rates.ceilingKbps, 4000);
    EXPECT_EQ(rates.floorKbps, 829);
    EXPECT_EQ(session.startNote, "client away: careful start");
}

}  // namespace
}  // namespace tessary_test
