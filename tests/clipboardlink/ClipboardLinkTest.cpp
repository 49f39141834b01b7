/*
 * Drives a single clipboard link by hand, with no peer and no running clock: the tests pass in the
 * time in seconds, feed it packets a peer might send, and look at what it sends and reports.
 * Fixture ties the link's callbacks to lists, so a test is a row of calls followed by checks on
 * those lists. The sending side is tested through copied, supply and tick, the receiving side
 * through fetch, receive and handle. Within a test the times never go backwards.
 */
#include "Ostrel/Clipboard/ClipboardLink.hpp"
#include "Ostrel/Messages/HostMessage.hpp"
#include "Ostrel/Messages/MessageAssembler.hpp"
#include "Ostrel/Text/Text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace ostrel {
namespace {

using Progress = ClipboardLink::Progress;
using State = Progress::State;
using Kind = ClipboardOffer::Kind;

// One link with everything it says recorded.
struct Fixture {
    // The callbacks capture this, so a Fixture must stay where it was made and not be copied. They
    // are set in the constructor's body, when the lists declared after the link already exist.
    Fixture() {
        link.send = [this](const Packet& p) { sent.push_back(p); };
        link.onPayloadWanted = [this](std::uint16_t id) { wanted.push_back(id); };
        link.onProgress = [this](const Progress& p) { progress.push_back(p); };
        link.onTextConfirmed = [this] { ++confirmed; };
        link.onOffer = [this](const ClipboardOffer& o) { offers.push_back(o); };
        link.onPayload = [this](const ClipboardOffer&, Bytes data) { payloads.push_back(std::move(data)); };
    }

    // Gives copies of the sent packets of one type in the order they went out; the other types are
    // passed over.
    template <typename T>
    std::vector<T> sentOf() const {
        std::vector<T> out;
        for (const auto& p : sent) {
            if (const auto* t = p.as<T>()) out.push_back(*t);
        }
        return out;
    }

    // Joins the message fragments sent so far into decoded messages.
    std::vector<HostMessage> messages() const {
        // A new assembler for each call, so the joining starts again from the first packet still
        // in sent. Fragments removed by clearing sent are lost to it.
        MessageAssembler assembler;
        std::vector<HostMessage> out;
        for (const auto& m : sentOf<Packet::Message>()) {
            if (const auto whole = assembler.add(m.fragment)) {
                const auto decoded = HostMessage::decode(*whole);
                // A message that cannot be decoded fails the test here and is left out of the
                // result.
                EXPECT_TRUE(decoded) << "the peer's reader refuses a message of " << whole->size() << " bytes";
                if (decoded) out.push_back(*decoded);
            }
        }
        return out;
    }

    // The link takes its message ids from here, so the first message has id 40 and the next 41.
    std::uint16_t messageID = 40;
    ClipboardLink link{[this] { return messageID++; }};
    std::vector<Packet> sent;
    std::vector<std::uint16_t> wanted;
    std::vector<Progress> progress;
    std::vector<ClipboardOffer> offers;
    std::vector<Bytes> payloads;
    int confirmed = 0;
};

// Announces a size only. The bytes are not needed until the link asks for them through
// onPayloadWanted.
ClipboardLink::RichPart image(std::int64_t bytes) { return {Kind::image, bytes, {}}; }

TEST(ClipboardLink, EveryNewCopyStopsTheOlderTextFromBeingResent) {
    // None of these gives a text to send in place of the older one: there is none, it is one byte
    // over the limit, or it starts with a byte that UTF-8 never uses. The copy still counts as
    // new, so the older text has to be withdrawn.
    const std::vector<std::pair<const char*, std::optional<ClipboardText>>> laterCopies = {
        {"an image", std::nullopt},
        {"a text too long to send", ClipboardText{std::string(ClipboardText::maxBytes + 1, 'x'), false}},
        {"a text that is not UTF-8", ClipboardText{"\xff\xfe", false}},
    };
    for (const auto& [what, laterText] : laterCopies) {
        SCOPED_TRACE(what);
        Fixture f;
        f.link.copied(ClipboardText{"older", false}, std::nullopt, 0);
        const auto olderID = f.sentOf<Packet::Message>().at(0).fragment.messageID;
        f.link.copied(laterText, image(5000), 0.1);
        // Forgets the first sending of the older text, so that the loop below sees resends only.
        f.sent.clear();
        for (double now = 0.2; now < 10; now += 0.2) f.link.tick(now);
        for (const auto& m : f.sentOf<Packet::Message>()) EXPECT_NE(m.fragment.messageID, olderID);
        // An acknowledgement may arrive after the withdrawal; it must not be taken for the newer
        // copy's.
        f.link.handle(Packet(Packet::MessageAck{olderID}), 10);
        EXPECT_EQ(f.confirmed, 0) << "a withdrawn text is not confirmed";
    }
}

TEST(ClipboardLink, OfferMessageAlwaysFitsThePeersReader) {
    struct Case {
        const char* what;
        std::vector<std::string> names;
        // An exact number when firstNameCharacters is set, otherwise only an upper bound.
        std::size_t count;                 // names expected in the offer
        // Zero where the length after shortening is left open, because the size in bytes decides
        // it.
        std::size_t firstNameCharacters;  // of the first name
    };
    // 120 of these make a name of 2520 bytes, and twenty such names 50,400 bytes, so a limit
    // counted in characters says little about the size of the message.
    std::string combining;  // one character of 11 code points, 21 bytes
    combining += 'a';
    for (int i = 0; i < 10; ++i) combining += "\xcc\x81";
    auto repeat = [](const std::string& piece, int times) {
        std::string out;
        for (int i = 0; i < times; ++i) out += piece;
        return out;
    };
    // Of 25 names 20 remain, and 130 letters are cut to 120. The name that is not UTF-8 is
    // skipped, so the first name left is "fine.txt" with its 8 characters.
    const std::vector<Case> cases = {
        {"25 short names", std::vector<std::string>(25, "photo.png"), 20, 9},
        {"a long name", {std::string(130, 'n')}, 1, 120},
        {"a name that is not UTF-8", {"\xc3", "fine.txt"}, 1, 8},
        {"wide characters", std::vector<std::string>(20, repeat("\xf0\x9f\x98\x80", 120)), 20, 0},
        {"escaped characters", std::vector<std::string>(20, std::string(120, '\x01')), 20, 0},
        {"heavy characters", std::vector<std::string>(20, repeat(combining, 120)), 20, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        const auto id = f.link.copied(std::nullopt, ClipboardLink::RichPart{Kind::files, 1234, c.names}, 0);
        ASSERT_TRUE(id);
        const auto messages = f.messages();
        ASSERT_EQ(messages.size(), 1u);
        const auto* offer = messages[0].as<HostMessage::ClipboardOffer>();
        ASSERT_NE(offer, nullptr);
        // The link must keep the offer as it was sent, with the shortened names, and not as the
        // owner gave it.
        EXPECT_EQ(offer->offer, *f.link.offered());
        EXPECT_EQ(offer->offer.id, *id);
        EXPECT_EQ(offer->offer.bytes, 1234);
        const auto& names = offer->offer.names;
        EXPECT_LE(names.size(), c.count);
        if (c.firstNameCharacters > 0) {
            EXPECT_EQ(names.size(), c.count);
            EXPECT_EQ(Text::characterCount(names.at(0)), c.firstNameCharacters);
        } else {
            EXPECT_FALSE(names.empty()) << "names are shortened before they are dropped";
        }
        for (const auto& name : names) {
            // A shortened name has to be the beginning of a given one, so nothing such as an
            // ellipsis may be added at the cut.
            EXPECT_TRUE(std::any_of(c.names.begin(), c.names.end(),
                                    [&](const std::string& given) { return given.rfind(name, 0) == 0; }))
                << "a prefix of a given name";
        }
    }
}

// A total is taken as long as it passes neither the announced size nor the limit by more than
// sizeSlack. With 1000 announced, 1000 + slack is taken and one byte more is not, however high the
// limit.
TEST(ClipboardLink, DataMayExceedTheAnnouncementAndTheLimitByTheSameSlack) {
    struct Case {
        std::int64_t announced;
        std::int64_t limit;
        std::int64_t total;
        bool taken;
    };
    const std::int64_t slack = ClipboardLink::sizeSlack;
    const std::vector<Case> cases = {
        {1000, 10'000'000, 1000, true},
        {1000, 10'000'000, 1000 + slack, true},
        {1000, 10'000'000, 1000 + slack + 1, false},
        {10'000'000, 10'000'000, 10'000'000 + slack, true},  // headers above a full-size announcement
        {10'000'000, 10'000'000, 10'000'000 + slack + 1, false},
        {9'999'000, 10'000'000, 10'000'000 + slack + 1, false},
        {100'000'000, 100'000'000, 100'000'000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.announced << " " << c.limit << " " << c.total);
        Fixture f;
        const ClipboardOffer offer{7, Kind::image, c.announced, {}};
        f.link.fetch(offer, c.limit, 0);
        ASSERT_EQ(f.sentOf<Packet::BlobRequest>().size(), 1u);
        // The first chunk names the total size, and the link decides by that number alone: only
        // 100 bytes come with it. A refused total gets no acknowledgement at all.
        f.link.handle(Packet(Packet::BlobData{7, 0, static_cast<std::uint32_t>(c.total), Bytes(100, 1)}), 0.1);
        const auto acks = f.sentOf<Packet::BlobAck>();
        EXPECT_EQ(acks.size(), c.taken ? 1u : 0u);
        if (c.taken && !acks.empty()) {
            EXPECT_EQ(acks[0].received, 100u);
        }
    }

    Fixture above;
    // The slack is for the data, not for the announcement: 4,000,001 against a limit of 4,000,000
    // is one byte over and not even requested.
    above.link.fetch(ClipboardOffer{7, Kind::image, 4'000'001, {}}, 4'000'000, 0);
    EXPECT_TRUE(above.sent.empty()) << "an announcement above the limit is not fetched";
}

TEST(ClipboardLink, SupplyBeyondWhatThePeerTakesIsUnavailable) {
    struct Case {
        std::optional<Bytes> data;
        State state;
    };
    // The peer was told 5000 bytes, so the owner may supply up to 5000 + slack. Empty data and no
    // data end the same way as too much.
    const std::vector<Case> cases = {
        {Bytes(5000, 2), State::running},
        {Bytes(5000 + ClipboardLink::sizeSlack, 2), State::running},
        {Bytes(5000 + ClipboardLink::sizeSlack + 1, 2), State::unavailable},
        {Bytes{}, State::unavailable},
        {std::nullopt, State::unavailable},
    };
    for (const auto& c : cases) {
        Fixture f;
        const auto id = *f.link.copied(std::nullopt, image(5000), 0);
        // A request only makes the link ask its owner; the data follows later through supply. In
        // between the offer is being prepared, and a repeated request must not ask again.
        f.link.handle(Packet(Packet::BlobRequest{id}), 0.1);
        ASSERT_EQ(f.wanted, std::vector<std::uint16_t>{id});
        f.link.handle(Packet(Packet::BlobRequest{id}), 0.15);
        EXPECT_EQ(f.wanted.size(), 1u) << "a second request while preparing asks the owner no second time";
        f.link.supply(id, c.data, 0.2);
        // This one report comes from supply; the two requests before it report nothing.
        ASSERT_EQ(f.progress.size(), 1u);
        EXPECT_EQ(f.progress[0].state, c.state);
        EXPECT_EQ(!f.sentOf<Packet::BlobData>().empty(), c.state == State::running);
        f.link.handle(Packet(Packet::BlobRequest{id}), 0.3);
        EXPECT_EQ(f.wanted.size(), 1u) << "nor while sending or once unavailable";
    }
}

// The accepted sizes run from 1 to 100,000,000 bytes; 0 and 100,000,001 give no id. A refusal
// leaves the counter alone, so the ids here are 1, 2 and 3.
TEST(ClipboardLink, CopiesOfferOnlySizesABlobCanHaveAndCountIDsFromOne) {
    Fixture f;
    EXPECT_EQ(f.link.copied(std::nullopt, image(100'000'000), 0), 1);
    EXPECT_EQ(f.link.copied(ClipboardText{"kept", false}, image(100'000'001), 0), std::nullopt);
    EXPECT_EQ(f.link.copied(ClipboardText{"kept", false}, image(0), 0), std::nullopt);
    EXPECT_EQ(f.link.copied(std::nullopt, image(1), 0), 2) << "refused sizes use up no id";
    EXPECT_EQ(f.link.copied(std::nullopt, image(1), 0), 3);
    std::size_t texts = 0;
    // The offers are among the messages too, so only the Clipboard ones are counted, each adding
    // one.
    for (const auto& m : f.messages()) texts += m.as<HostMessage::Clipboard>() != nullptr;
    EXPECT_EQ(texts, 2u) << "the text goes even when the rich part is refused";
}

TEST(ClipboardLink, TextOnlyCopyWithdrawsTheOffer) {
    Fixture f;
    const auto id = *f.link.copied(std::nullopt, image(5000), 0);
    // The returned id belongs to a rich part, so a copy of text alone gives none.
    EXPECT_EQ(f.link.copied(ClipboardText{"plain", false}, std::nullopt, 0.1), std::nullopt);
    EXPECT_FALSE(f.link.offered());
    // The peer may request the old offer before it learns of the new copy. The owner no longer has
    // those contents and must not be asked.
    f.link.handle(Packet(Packet::BlobRequest{id}), 0.2);
    EXPECT_TRUE(f.wanted.empty());

    // Only the acknowledgement of the newest text confirms it.
    const auto messages = f.sentOf<Packet::Message>();
    const auto textID = messages.back().fragment.messageID;
    // One lower is the id of the message before the text.
    f.link.handle(Packet(Packet::MessageAck{static_cast<std::uint16_t>(textID - 1)}), 0.3);
    EXPECT_EQ(f.confirmed, 0);
    f.link.handle(Packet(Packet::MessageAck{textID}), 0.3);
    EXPECT_EQ(f.confirmed, 1);
}

TEST(ClipboardLink, FetchKeepsOnlyDataThatContinuesAndIsReplacedCleanly) {
    Fixture f;
    // Requests go on while no byte has come; a new offer then ends the fetch
    // without a report.
    f.link.fetch(ClipboardOffer{2, Kind::image, 3000, {}}, 100'000'000, 0);
    // A request is due half a second after the last but goes out only on a tick: at 0, then at 0.6
    // and at 1.2. The next would be due at 1.7, after the loop has ended, which makes three.
    for (double now = 0.2; now <= 1.6; now += 0.2) f.link.tick(now);
    EXPECT_EQ(f.sentOf<Packet::BlobRequest>().size(), 3u) << "at once, then every half second on the 200 ms ticks";
    f.link.receive(HostMessage(HostMessage::ClipboardOffer{ClipboardOffer{3, Kind::files, 3000, {"a"}}}));
    EXPECT_TRUE(f.progress.empty());
    EXPECT_FALSE(f.link.isFetching());
    ASSERT_EQ(f.offers.size(), 1u);
    EXPECT_EQ(f.offers[0].id, 3);

    // The first chunk was lost: the receiver starts, keeps nothing, says 0.
    f.link.fetch(f.offers[0], 100'000'000, 2);
    // The chunk begins at byte 1164 with nothing before it. The receiver takes the total of 3000
    // from it but drops the bytes, and acknowledging 0 tells the sender that the start is still
    // wanted.
    f.link.handle(Packet(Packet::BlobData{3, 1164, 3000, Bytes(1164, 1)}), 2.1);
    ASSERT_EQ(f.sentOf<Packet::BlobAck>().size(), 1u);
    EXPECT_EQ(f.sentOf<Packet::BlobAck>()[0].received, 0u);
    // That a receiver exists, even with nothing received, is what makes the next replacement worth
    // a report; the fetch of offer 2 had none and ended silently.
    ASSERT_TRUE(f.link.blobReceiver());

    // Data of the earlier offer is ignored and not acknowledged.
    f.sent.clear();
    f.link.handle(Packet(Packet::BlobData{2, 0, 3000, Bytes(1164, 1)}), 2.2);
    EXPECT_TRUE(f.sent.empty());

    // With a receiver under way, a newer offer reports the fetch as replaced.
    f.link.receive(HostMessage(HostMessage::ClipboardOffer{ClipboardOffer{4, Kind::image, 10, {}}}));
    EXPECT_EQ(f.progress, (std::vector<Progress>{{false, 0, 3000, State::replaced}}));

    // Progress reports serve as keys: the same report, the same hash.
    const std::unordered_set<Progress> seen(f.progress.begin(), f.progress.end());
    EXPECT_TRUE(seen.contains(Progress{false, 0, 3000, State::replaced}));
    // Only the direction differs from the report above, so equality has to compare it.
    EXPECT_FALSE(seen.contains(Progress{true, 0, 3000, State::replaced}));
}

// The return value of handle says whether the packet belongs to the clipboard. An acknowledgement
// with nothing being sent and a request for an id never offered are still claimed, but have no
// effect.
TEST(ClipboardLink, LeavesOtherPacketsAlone) {
    Fixture f;
    EXPECT_FALSE(f.link.handle(Packet(Packet::Keepalive{}), 0));
    EXPECT_FALSE(f.link.handle(Packet(Packet::Ping{5}), 0));
    EXPECT_TRUE(f.link.handle(Packet(Packet::BlobAck{1, 10}), 0));
    EXPECT_TRUE(f.link.handle(Packet(Packet::BlobRequest{1}), 0));
    EXPECT_TRUE(f.sent.empty());
    // Other messages may be passed to receive as well; the link lets them go by.
    f.link.receive(HostMessage(HostMessage::FrontApp{"Notes"}));
    EXPECT_TRUE(f.offers.empty());
}

}  // namespace
}  // namespace ostrel
