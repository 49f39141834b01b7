/*
 * Runs a host server on virtual time and a simulated network, and checks the messages the two
 * sides exchange: how many copies the host sends, under which IDs, and when it acknowledges a
 * client's message. A test admits a client, lets the dispatcher run idle, then takes the client's
 * packets and hands them to messagesIn and acksIn. Since packets() yields each packet once, a bare
 * call to it also throws away what came before, chiefly the ways sent after a first display's
 * handshake.
 */
#include "tests/server/ServerFixture.hpp"

#include "Ostrel/Messages/HostMessage.hpp"

namespace tessary_test {
namespace {

using ostrel::HostMessage;
using ostrel::Packet;

// One host message as the client saw it: its ID and how many whole copies came.
struct Received {
    std::uint16_t messageID = 0;
    HostMessage message;
    int copies = 0;
};

// Joins the message packets among `packets` per ID, counting whole copies.
std::vector<Received> messagesIn(const std::vector<Packet>& packets) {
    std::vector<Received> out;
    // Both maps are ordered, so pieces join by index whatever order they came in, and a piece that
    // comes twice replaces itself instead of counting as two.
    std::map<std::uint16_t, std::map<std::uint8_t, ostrel::Bytes>> pieces;
    for (const auto& packet : packets) {
        const auto* carried = packet.as<Packet::Message>();
        if (!carried) continue;
        const auto& fragment = carried->fragment;
        auto& parts = pieces[fragment.messageID];
        parts[fragment.index] = fragment.payload;
        if (parts.size() < fragment.count) continue;
        ostrel::Bytes whole;
        for (const auto& [index, payload] : parts) whole.insert(whole.end(), payload.begin(), payload.end());
        // Starts the next copy from nothing. For a message of 2 pieces sent twice (0, 1, 0, 1)
        // this gives 2 copies; if the pieces stayed, the third and fourth packets would each
        // complete it again and the count would be 3.
        parts.clear();
        auto decoded = HostMessage::decode(whole);
        EXPECT_TRUE(decoded) << "message " << fragment.messageID << " does not decode";
        if (!decoded) continue;
        // Only the newest entry is compared, so copies count together when they arrive in a row:
        // IDs 5, 5, 6 give two entries, while 5, 6, 5 give three. A test that expects one entry
        // thereby also checks that no other message came in between.
        if (!out.empty() && out.back().messageID == fragment.messageID) {
            EXPECT_EQ(out.back().message, *decoded);
            ++out.back().copies;
        } else {
            out.push_back({fragment.messageID, *decoded, 1});
        }
    }
    return out;
}

// Keeps repeats and arrival order, so comparing with a one-element list also proves that the
// acknowledgement came just once.
std::vector<std::uint16_t> acksIn(const std::vector<Packet>& packets) {
    std::vector<std::uint16_t> acks;
    for (const auto& packet : packets)
        if (const auto* ack = packet.as<Packet::MessageAck>()) acks.push_back(ack->messageID);
    return acks;
}

using MessagesTest = ServerFixture;

TEST_F(MessagesTest, TheWaysInGoTwiceAfterEachFirstDisplayHandshake) {
    auto phone = client();
    ASSERT_TRUE(admit(*phone));
    const auto first = messagesIn(phone->packets());
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(first[0].message.as<HostMessage::MacWays>());
    EXPECT_EQ(first[0].copies, 2);

    // Back with new keys: the ways again, under the next ID.
    advance(1);
    // The second that has passed gives this hello a later time stamp, as hello() reads the virtual
    // wall clock. The earlier packets had to be read before this call, because finish() replaces
    // the receiver that opens them.
    ASSERT_TRUE(admit(*phone));
    const auto again = messagesIn(phone->packets());
    ASSERT_EQ(again.size(), 1u);
    EXPECT_TRUE(again[0].message.as<HostMessage::MacWays>());
    EXPECT_EQ(again[0].copies, 2);
    // Adding 1 promotes the ID to int; the cast brings it back to 16 bits, so 65535 would be
    // followed by 0, as the counter itself does.
    EXPECT_EQ(again[0].messageID, static_cast<std::uint16_t>(first[0].messageID + 1));
    EXPECT_EQ(logs.count("not sent yet"), 0);

    // A second display and keyboard use hear nothing of the ways.
    advance(1);
    phone->reconnect();
    ASSERT_TRUE(admit(*phone, 1));
    EXPECT_TRUE(messagesIn(phone->packets()).empty());
}

TEST_F(MessagesTest, ADeviceWhoseMacIsTakenIsToldThreeTimesByWhom) {
    auto phone = client(true, "Phone");
    auto tablet = client(true, "Tablet");
    ASSERT_TRUE(admit(*phone));
    // Drops the ways the phone got for its own handshake, leaving the takeover notice as the one
    // message to find below.
    phone->packets();
    // hello() calls the device "Phone" unless given a name, so the tablet passes its own; nullopt
    // keeps the time stamp at now.
    ASSERT_TRUE(admit(*tablet, hello(0, std::nullopt, "Tablet")));

    const auto told = messagesIn(phone->packets());
    ASSERT_EQ(told.size(), 1u);
    // An ASSERT, because the next line dereferences the pointer that as() returns, which is null
    // for another kind of message.
    ASSERT_TRUE(told[0].message.as<HostMessage::TakenOver>());
    EXPECT_EQ(told[0].message.as<HostMessage::TakenOver>()->byDevice, "Tablet");
    EXPECT_EQ(told[0].copies, 3);
    EXPECT_EQ(logs.count("\"Phone\" is told that \"Tablet\" takes the Mac"), 1);

    const auto newcomer = messagesIn(tablet->packets());
    ASSERT_EQ(newcomer.size(), 1u);
    EXPECT_TRUE(newcomer[0].message.as<HostMessage::MacWays>());
}

TEST_F(MessagesTest, MessageIDsComeFromOneCounterAndWrap) {
    auto phone = client();
    ASSERT_TRUE(admit(*phone));
    phone->packets();
    auto session = server().session();
    // Starting at the top of the 16-bit range puts the wrap inside the test: "Notes" takes 65535,
    // "Mail" takes 0, the refused corners take nothing and "Maps" takes 1.
    session->sendState().setNextMessageID(65535);
    session->sendMessage(HostMessage::FrontApp{"Notes"}, 1);
    session->sendMessage(HostMessage::FrontApp{"Mail"}, 0);  // takes an ID, sends nothing
    session->sendMessage(HostMessage::MenuBarCorners{HostMessage::maxCorner * 2, 0}, 2);  // refused by the client
    session->sendMessage(HostMessage::FrontApp{"Maps"}, 1);
    dispatcher.runUntilIdle();
    const auto got = messagesIn(phone->packets());
    // Two of the four calls reach the client. The gap at ID 0 is the only sign of "Mail" on the
    // wire.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].messageID, 65535);
    EXPECT_EQ(got[0].message.as<HostMessage::FrontApp>()->name, "Notes");
    // The refused message took no ID.
    EXPECT_EQ(got[1].messageID, 1);
    EXPECT_EQ(got[1].message.as<HostMessage::FrontApp>()->name, "Maps");
}

TEST_F(MessagesTest, AClientMessageIsAcknowledgedOnceWholeAndAgainForEachRepeat) {
    auto phone = client();
    ASSERT_TRUE(admit(*phone));
    phone->packets();
    const auto bytes = *HostMessage(HostMessage::ClientNote{"battery low"}).encode();
    // Rounds down, so with an odd length the second piece is one byte longer: 13 bytes split into
    // 6 and 7.
    const std::size_t half = bytes.size() / 2;
    const ostrel::MessageFragment first{40, 0, 2, ostrel::Bytes(bytes.begin(), bytes.begin() + half)};
    const ostrel::MessageFragment second{40, 1, 2, ostrel::Bytes(bytes.begin() + half, bytes.end())};

    // The later piece goes first, so the host has to join by index and wait for the count of 2,
    // not for the last index.
    phone->send(Packet::Message{second});
    dispatcher.runUntilIdle();
    EXPECT_TRUE(acksIn(phone->packets()).empty()) << "half a message is not acknowledged";

    phone->send(Packet::Message{first});
    dispatcher.runUntilIdle();
    EXPECT_EQ(acksIn(phone->packets()), std::vector<std::uint16_t>{40});
    EXPECT_EQ(logs.count("client says: battery low"), 1);

    // A repeated piece of a handled message: acknowledged, not handled again.
    phone->send(Packet::Message{first});
    dispatcher.runUntilIdle();
    EXPECT_EQ(acksIn(phone->packets()), std::vector<std::uint16_t>{40});
    EXPECT_EQ(logs.count("client says: battery low"), 1);

    // A whole message that does not read is still acknowledged.
    phone->send(Packet::Message{ostrel::MessageFragment{41, 0, 1, {0xEE, 1, 2}}});
    dispatcher.runUntilIdle();
    EXPECT_EQ(acksIn(phone->packets()), std::vector<std::uint16_t>{41});
}

TEST_F(MessagesTest, AResumedSessionJoinsMessagesAfresh) {
    auto phone = client();
    ASSERT_TRUE(admit(*phone));
    const auto bytes = *HostMessage(HostMessage::ClientNote{"hi"}).encode();
    phone->send(Packet::Message{ostrel::MessageFragment{7, 0, 1, bytes}});
    dispatcher.runUntilIdle();
    advance(6);  // past the hold on a second line of notes
    ASSERT_TRUE(admit(*phone));
    // Clears the new handshake's messages and anything still sealed with the old keys, so the
    // acknowledgement read below can only answer the second ID 7.
    phone->packets();
    // The new keys start a new message history: ID 7 is a new message.
    phone->send(Packet::Message{ostrel::MessageFragment{7, 0, 1, bytes}});
    dispatcher.runUntilIdle();
    EXPECT_EQ(acksIn(phone->packets()), std::vector<std::uint16_t>{7});
    // This is the real proof of a fresh history. A repeat within the old history would be
    // acknowledged too, but would not log a second line.
    EXPECT_EQ(logs.count("client says: hi"), 2);
}

TEST_F(MessagesTest, LinesTheClientCausesAreHeldBackPerKindAndItsTextIsEscaped) {
    auto phone = client();
    ASSERT_TRUE(admit(*phone));
    // A paired device sending a flood of presses that cannot succeed.
    for (int batch = 0; batch < 10; ++batch) {
        for (int i = 0; i < 100; ++i) phone->send(Packet::MenuRequest{ostrel::MenuRequest{1, {0, 0}, true, "Gone", false}});
        dispatcher.runUntilIdle();
    }
    const auto note = *HostMessage(HostMessage::ClientNote{"low\"\n[12:00:00.000] forged \xE2\x80\xAE"}).encode();
    // Every note has an ID of its own, so all 50 are new messages; the single line expected below
    // comes from the hold on log lines, not from repeats being dropped.
    for (std::uint16_t id = 1; id <= 50; ++id) phone->send(Packet::Message{ostrel::MessageFragment{id, 0, 1, note}});
    dispatcher.runUntilIdle();
    // The line break at the end of the pattern matters: it matches only a line without the "more
    // like it not shown" tail.
    EXPECT_EQ(logs.count("menu: could not choose an item (the menu changed, or the app refused)\n"), 1);
    // The note arrives without its line break; its quote and its direction
    // override are escaped.
    EXPECT_EQ(logs.count("client says: low\\\"[12:00:00.000] forged \\u{202e}\n"), 1) << logs.text();
    EXPECT_EQ(logs.count("forged"), 1);
    // The next one, five seconds on, tells how many were not shown.
    advance(5);
    phone->send(Packet::MenuRequest{ostrel::MenuRequest{1, {0, 0}, true, "Gone", false}});
    dispatcher.runUntilIdle();
    // 10 batches of 100 make 1000 presses; the first was shown, which leaves 999, and the press
    // just sent is this line itself. The 49 notes held back are not in the number, as each kind is
    // counted apart.
    EXPECT_EQ(logs.count("menu: could not choose an item (the menu changed, or the app refused) (999 more like it not shown)"), 1);
}

TEST_F(MessagesTest, ADirectOfferOfAFirstDisplayIsAnsweredThreeTimes) {
    auto phone = client();
    ASSERT_TRUE(admit(*phone));
    advance(1);
    phone->packets();
    const auto offer = *HostMessage(HostMessage::DirectOffer{ostrel::OutsideEndpoint{"10.0.0.2", 5000}}).encode();
    phone->send(Packet::Message{ostrel::MessageFragment{3, 0, 1, offer}});
    dispatcher.runUntilIdle();
    // Kept in a variable because both acksIn and messagesIn need the same list, and a second call
    // to packets() would return nothing of it.
    const auto replies = phone->packets();
    EXPECT_EQ(acksIn(replies), std::vector<std::uint16_t>{3});
    const auto answers = messagesIn(replies);
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0].message.as<HostMessage::DirectAnswer>());
    EXPECT_FALSE(answers[0].message.as<HostMessage::DirectAnswer>()->endpoint) << "a private address is not followed";
    EXPECT_EQ(answers[0].copies, 3);

    // A second display's offer is acknowledged and goes no further.
    advance(1);
    phone->reconnect();
    ASSERT_TRUE(admit(*phone, 1));
    phone->packets();
    phone->send(Packet::Message{ostrel::MessageFragment{4, 0, 1, offer}});
    dispatcher.runUntilIdle();
    const auto secondReplies = phone->packets();
    EXPECT_EQ(acksIn(secondReplies), std::vector<std::uint16_t>{4});
    EXPECT_TRUE(messagesIn(secondReplies).empty());
}

}  // namespace
}  // namespace tessary_test
