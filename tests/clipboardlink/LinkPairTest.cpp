/*
 * Runs two links against each other and checks what their owners saw in the end: whole contents,
 * one closing report for each transfer, and how long a side keeps trying. The payload makers fill
 * their contents from seeded random numbers, so the decoded result can be compared exactly. The
 * offer helper encodes a payload, announces its size through a side's link and files the bytes
 * under the returned id, where LinkPair finds them once the peer asks. The tests then step the
 * simulated clock until a condition holds, and often a little longer to catch late repeats.
 */
#include "LinkPair.hpp"

#include "Ostrel/Clipboard/ClipboardPayload.hpp"

#include <gtest/gtest.h>

#include <random>

namespace ostrel {
namespace {

using testing::ChannelFaults;
using testing::LinkPair;
using testing::Progress;
using testing::Side;
using testing::State;

const ChannelFaults rough{0.1, 0.1, 0.1, 0.02, 0.08};

// The same size and seed give the same bytes on every platform, as the standard fixes the output
// of mt19937. Each byte is the low eight bits of one draw.
Bytes randomBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    Bytes data(size);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    return data;
}

ClipboardPayload imagePayload(std::size_t size, std::uint32_t seed) {
    return ClipboardPayload{ClipboardPayload::Image{randomBytes(size, seed), std::string("a caption")}};
}

ClipboardPayload filesPayload() {
    return ClipboardPayload{ClipboardPayload::Files{{{"notes.txt", randomBytes(3000, 4)}, {"tape.bin", randomBytes(70'000, 5)}}}};
}

// Folders come before what lies in them, and the root folder is first; namesOf relies on that
// first entry.
ClipboardPayload treePayload() {
    using E = ClipboardPayload::Entry;
    return ClipboardPayload{ClipboardPayload::Tree{{
        E{{"project"}, E::Folder{}},
        E{{"project", "run.sh"}, E::File{randomBytes(900, 6), true}},
        E{{"project", "latest"}, E::Link{"run.sh"}},
        E{{"project", "data"}, E::Folder{}},
        E{{"project", "data", "table.csv"}, E::File{randomBytes(40'000, 7), false}},
    }}};
}

// The names the peer should see in the offer: every file of a flat list, only the root folder of a
// tree ("project"), and none for an image.
std::vector<std::string> namesOf(const ClipboardPayload& payload) {
    std::vector<std::string> names;
    if (const auto* files = std::get_if<ClipboardPayload::Files>(&payload.value)) {
        for (const auto& f : files->files) names.push_back(f.name);
    }
    if (const auto* tree = std::get_if<ClipboardPayload::Tree>(&payload.value)) names.push_back(tree->entries[0].path[0]);
    return names;
}

// Offers the payload from `side`, announcing its encoded size, and gives the id.
std::uint16_t offer(LinkPair& pair, Side& side, const ClipboardPayload& payload,
                    std::optional<ClipboardText> text = std::nullopt) {
    const auto bytes = payload.encode();
    EXPECT_TRUE(bytes);
    // Only images have a kind of their own; a tree is offered as files.
    const auto kind = std::holds_alternative<ClipboardPayload::Image>(payload.value) ? ClipboardOffer::Kind::image
                                                                                      : ClipboardOffer::Kind::files;
    // The size announced is that of the very bytes stored below, so the supply cannot differ from
    // the offer.
    const auto id = side.link.copied(
        text, ClipboardLink::RichPart{kind, static_cast<std::int64_t>(bytes->size()), namesOf(payload)}, pair.now);
    EXPECT_TRUE(id);
    // The id is known only after copied returns. Filing the bytes this late is early enough,
    // because no request can arrive before the pair takes a step.
    side.contents[*id] = bytes;
    return *id;
}

struct ContentCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table below must not capture anything.
    ClipboardPayload (*make)();
    bool fromHost;
    // Set on the sending side only, where it decides how large the window may grow.
    bool local;
    // Seeds the channels, not the contents.
    std::uint32_t seed;
};

class LinkPairContents : public ::testing::TestWithParam<ContentCase> {};

TEST_P(LinkPairContents, ArriveWholeAndReadable) {
    const auto& c = GetParam();
    LinkPair pair(c.seed, rough);
    Side& from = c.fromHost ? pair.host : pair.client;
    Side& to = c.fromHost ? pair.client : pair.host;
    // Set before the offer, so it is in force when the sender is made.
    from.link.isLocal = c.local;
    const ClipboardPayload payload = c.make();
    const auto id = offer(pair, from, payload, ClipboardText{"with words", false});

    ASSERT_TRUE(pair.runUntil([&] { return !to.payloads.empty(); }, 60));
    // The receiver is done before the sender knows it. The extra time lets the last
    // acknowledgements through and would also bring out a second delivery or report.
    pair.runFor(2);

    ASSERT_EQ(to.texts.size(), 1u);
    EXPECT_EQ(to.texts[0].text, "with words");
    ASSERT_EQ(to.offers.size(), 1u);
    EXPECT_EQ(to.offers[0].id, id);
    EXPECT_EQ(to.offers[0].names, namesOf(payload));
    ASSERT_EQ(to.payloads.size(), 1u);
    EXPECT_EQ(to.payloads[0].first, to.offers[0]);
    EXPECT_EQ(ClipboardPayload::decode(to.payloads[0].second), payload);
    // On these channels requests get lost and repeated, yet the host of the contents must prepare
    // them a single time.
    EXPECT_EQ(from.wanted, std::vector<std::uint16_t>{id}) << "asked for once, however often requested";

    const auto total = static_cast<std::int64_t>(to.payloads[0].second.size());
    // The running reports are filtered out, so this says that the transfer ended once, with every
    // byte counted. The total is the encoded size, not that of the bare contents.
    EXPECT_EQ(to.progressIn(false), (std::vector<Progress>{{false, total, total, State::finished}}));
    EXPECT_EQ(from.progressIn(true), (std::vector<Progress>{{true, total, total, State::finished}}));
    EXPECT_EQ(from.textsConfirmed, 1);
    EXPECT_TRUE(from.link.blobSender()->isDone());
    // The window may stay below its bound, but must not pass the one that goes with isLocal.
    const auto window = c.local ? BlobSender::localWindow : BlobSender::awayWindow;
    EXPECT_LE(from.link.blobSender()->window(), window);
}

// The names become parts of test names, where GoogleTest allows only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    BothWays, LinkPairContents,
    ::testing::Values(ContentCase{"image_from_host", [] { return imagePayload(150'000, 1); }, true, true, 3},
                      ContentCase{"image_from_client_away", [] { return imagePayload(60'000, 2); }, false, false, 4},
                      ContentCase{"files_from_client", filesPayload, false, true, 5},
                      ContentCase{"tree_from_host_away", treePayload, true, false, 6}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LinkPair, TextsReachThePeerAndStopOnceAcknowledged) {
    LinkPair pair(11, rough);
    // A copy of text alone offers nothing and so returns no id, although the text is sent.
    EXPECT_FALSE(pair.host.link.copied(ClipboardText{"secret", true}, std::nullopt, pair.now));
    ASSERT_TRUE(pair.runUntil([&] { return pair.host.textsConfirmed == 1; }, 10));
    EXPECT_EQ(pair.client.texts, (std::vector<ClipboardText>{{"secret", true}}));

    pair.client.link.copied(ClipboardText{"reply", false}, std::nullopt, pair.now);
    ASSERT_TRUE(pair.runUntil([&] { return pair.client.textsConfirmed == 1; }, 10));
    // Counts what the links themselves sent. The message acknowledgements come from LinkPair
    // directly and are not in these lists.
    const auto sentBefore = pair.host.sent.size() + pair.client.sent.size();
    pair.runFor(10);
    EXPECT_EQ(pair.host.sent.size() + pair.client.sent.size(), sentBefore) << "nothing is resent once acknowledged";
    ASSERT_FALSE(pair.host.texts.empty());
    EXPECT_EQ(pair.host.texts.back().text, "reply");
}

TEST(LinkPair, ReplacementInTheMiddleDeliversOnlyTheNewContents) {
    LinkPair pair(21, rough);
    const auto first = offer(pair, pair.host, imagePayload(400'000, 8));
    // Waits until a quarter of the 400,000 bytes has arrived, so the new copy surely falls into a
    // running transfer. There is no receiver before the first data comes, hence the test of r.
    ASSERT_TRUE(pair.runUntil([&] {
        const auto& r = pair.client.link.blobReceiver();
        return r && r->received() > 100'000;
    }));
    const ClipboardPayload newer = filesPayload();
    const auto second = offer(pair, pair.host, newer);
    EXPECT_NE(first, second);
    ASSERT_TRUE(pair.runUntil([&] { return !pair.client.payloads.empty(); }));
    // Gives the host time to hear that the second blob is complete, without which its finished
    // report would be missing.
    pair.runFor(3);

    ASSERT_EQ(pair.client.payloads.size(), 1u);
    EXPECT_EQ(pair.client.payloads[0].first.id, second);
    EXPECT_EQ(ClipboardPayload::decode(pair.client.payloads[0].second), newer);
    // Both sides must close the first transfer as replaced before the second one finishes, and
    // report nothing else.
    const auto hostEnds = pair.host.progressIn(true);
    ASSERT_EQ(hostEnds.size(), 2u);
    EXPECT_EQ(hostEnds[0].state, State::replaced);
    // The report keeps the real progress at the moment of replacement, neither nothing nor all.
    EXPECT_GT(hostEnds[0].done, 0);
    EXPECT_LT(hostEnds[0].done, hostEnds[0].total);
    EXPECT_EQ(hostEnds[1].state, State::finished);
    const auto clientEnds = pair.client.progressIn(false);
    ASSERT_EQ(clientEnds.size(), 2u);
    EXPECT_EQ(clientEnds[0].state, State::replaced);
    EXPECT_EQ(clientEnds[1].state, State::finished);
}

TEST(LinkPair, ResetInTheMiddleEndsInTimeAndTheOfferCanBeFetchedAgain) {
    for (const bool resetHost : {true, false}) {
        SCOPED_TRACE(resetHost ? "host reset" : "client reset");
        LinkPair pair(31, rough);
        const ClipboardPayload payload = imagePayload(300'000, 9);
        const auto id = offer(pair, pair.host, payload);
        ASSERT_TRUE(pair.runUntil([&] {
            const auto& r = pair.client.link.blobReceiver();
            return r && r->received() > 50'000;
        }));
        // Taken just before the reset, so the running reports up to then do not count against it.
        const auto progressBefore = pair.host.progress.size();
        (resetHost ? pair.host : pair.client).link.reset();
        if (resetHost) {
            EXPECT_EQ(pair.host.progress.size(), progressBefore) << "a reset reports nothing";
            // The client holds part of the blob and waits for more: it gives up
            // 15 seconds after its last new byte.
            ASSERT_TRUE(pair.runUntil([&] { return !pair.client.progressIn(false).empty(); }, 20));
            const auto failed = pair.client.progressIn(false).back();
            EXPECT_EQ(failed.state, State::failed);
            EXPECT_GT(failed.done, 0);
        } else {
            // The client no longer acknowledges: the host gives up after 20 seconds.
            const double resetAt = pair.now;
            ASSERT_TRUE(pair.runUntil([&] { return !pair.host.progressIn(true).empty(); }, 25));
            EXPECT_EQ(pair.host.progressIn(true).back().state, State::failed);
            // The host's waiting may have begun with an acknowledgement from shortly before the
            // reset, hence the half second of room.
            EXPECT_GT(pair.now - resetAt, BlobSender::giveUpAfter - 0.5);
        }
        // The offer of the client's owner is still good in both cases: a reset of the host drops
        // the transfer but not what it offers, and a reset client can fetch by an offer it got
        // earlier.
        pair.client.link.fetch(pair.client.offers.at(0), pair.client.fetchLimit, pair.now);
        ASSERT_TRUE(pair.runUntil([&] { return !pair.client.payloads.empty(); }, 60));
        EXPECT_EQ(pair.client.payloads[0].first.id, id);
        EXPECT_EQ(ClipboardPayload::decode(pair.client.payloads[0].second), payload);
        // The prepared bytes went with the sender, so the second fetch makes the link ask its
        // owner anew, under the same id.
        EXPECT_EQ(pair.host.wanted, (std::vector<std::uint16_t>{id, id})) << "prepared again after the reset";
    }
}

// Uses default channel settings in place of the rough ones, so that the times can be held to
// narrow bounds.
TEST(LinkPair, SilentPeerMakesEachSideGiveUpAtItsLimit) {
    // The client asks for the host's offer and then falls silent.
    LinkPair pair(41, {});
    offer(pair, pair.host, imagePayload(200'000, 10));
    // The sender exists only after the request has arrived and the owner has supplied the bytes,
    // so the silence begins inside a transfer.
    ASSERT_TRUE(pair.runUntil([&] { return pair.host.link.blobSender().has_value(); }, 5));
    pair.client.silent = true;
    const double silentAt = pair.now;
    ASSERT_TRUE(pair.runUntil([&] { return !pair.host.progressIn(true).empty(); }, 30));
    EXPECT_EQ(pair.host.progressIn(true)[0].state, State::failed);
    EXPECT_GT(pair.now - silentAt, BlobSender::giveUpAfter);
    // The link notices the time only on a tick, and packets already under way may still count, so
    // it can run a little over.
    EXPECT_LE(pair.now - silentAt, BlobSender::giveUpAfter + 0.5);
    EXPECT_FALSE(pair.host.link.blobSender()) << "a failed sender is dropped";

    // The host offers and sends a text, then never answers: the client's text goes
    // out 12 times, and its fetch gives up 15 seconds after it began.
    LinkPair quiet(42, {});
    quiet.host.link.isLocal = false;
    const auto quietID = offer(quiet, quiet.host, imagePayload(5000, 11));
    ASSERT_TRUE(quiet.runUntil([&] { return !quiet.client.offers.empty(); }, 5));
    quiet.host.silent = true;
    // Drops what the host sent before it fell silent; a chunk still under way would start a
    // receiver and change the report checked below.
    quiet.toClient.clear();
    quiet.client.link.copied(ClipboardText{"unheard", false}, std::nullopt, quiet.now);
    // The counter is raised after each use, so the text has the id before its present value.
    const std::uint16_t textID = quiet.client.messageID - 1;
    const double fetchAt = quiet.now;
    // The owner already fetched the offer in the step that brought it, at this same time, so
    // fetchAt is the start of the waiting either way.
    quiet.client.link.fetch(quiet.client.offers[0], quiet.client.fetchLimit, quiet.now);
    ASSERT_TRUE(quiet.runUntil([&] { return !quiet.client.progressIn(false).empty(); }, 20));
    const auto failed = quiet.client.progressIn(false)[0];
    // Nothing ever arrived, so the report has 0 done, and its total can only be the announced
    // size.
    EXPECT_EQ(failed, (Progress{false, 0, quiet.client.offers[0].bytes, State::failed}));
    EXPECT_GT(quiet.now - fetchAt, ClipboardLink::stallAfter);
    EXPECT_LE(quiet.now - fetchAt, ClipboardLink::stallAfter + 0.25);
    int requests = 0;
    for (const auto& p : quiet.client.sent) {
        if (const auto* r = p.as<Packet::BlobRequest>(); r && r->id == quietID) ++requests;
    }
    // Requests wait for a tick of about 200 milliseconds, so half a second becomes about 0.6: 15 /
    // 0.6 gives 25, and exact half seconds would give 30.
    EXPECT_GE(requests, 25) << "a request about every half second while nothing arrives";
    EXPECT_LE(requests, 33);

    // Leaves the text time for its remaining tries and would show any beyond them.
    quiet.runFor(30);
    int textSends = 0;
    for (const auto& p : quiet.client.sent) {
        if (const auto* m = p.as<Packet::Message>(); m && m->fragment.messageID == textID) ++textSends;
    }
    EXPECT_EQ(textSends, LatestMessageSender::maxTries) << "the text went out 12 times and no more";
    EXPECT_EQ(quiet.client.textsConfirmed, 0);
}

// Packets that arrive again after the end must not restart anything: no second payload, no second
// question to the owner and no further closing report.
TEST(LinkPair, RepeatsAfterCompletionChangeNothing) {
    LinkPair pair(51, rough);
    const auto id = offer(pair, pair.host, imagePayload(20'000, 12));
    ASSERT_TRUE(pair.runUntil([&] { return !pair.client.payloads.empty(); }));
    pair.runFor(2);
    const auto total = static_cast<std::uint32_t>(pair.client.payloads[0].second.size());

    // Replay everything the host ever sent, requests and acknowledgements of the
    // client too.
    const auto hostSent = pair.host.sent;
    const auto clientSent = pair.client.sent;
    // Emptied so that only answers to the replay are left for the loop at the end.
    pair.client.sent.clear();
    for (const auto& p : hostSent) {
        // Messages are left out because LinkPair joins and acknowledges them before the link sees
        // them; the link's handle is not their way in.
        if (!p.as<Packet::Message>()) pair.client.link.handle(p, pair.now);
    }
    for (const auto& p : clientSent) pair.host.link.handle(p, pair.now);
    pair.runFor(3);

    EXPECT_EQ(pair.client.payloads.size(), 1u);
    EXPECT_EQ(pair.host.wanted.size(), 1u);
    EXPECT_EQ(pair.host.progressIn(true).size(), 1u);
    EXPECT_EQ(pair.client.progressIn(false).size(), 1u);
    // A finished receiver still answers old chunks, and with the full size, so a sender that
    // missed the last acknowledgement can stop.
    for (const auto& p : pair.client.sent) {
        const auto* ack = p.as<Packet::BlobAck>();
        ASSERT_NE(ack, nullptr) << "a repeat is answered with acknowledgements only";
        EXPECT_EQ(ack->id, id);
        EXPECT_EQ(ack->received, total);
    }
}

TEST(LinkPair, OfferIDsWrapAndStillReachThePeer) {
    LinkPair pair(61, rough);
    std::vector<std::uint16_t> ids;
    // The first 65534 offers go nowhere; only the ones around the wrap travel.
    const auto send = pair.host.link.send;
    // With send replaced the offers never enter the channel, and as no step is taken the peer
    // learns nothing of them. The link still counts its ids.
    pair.host.link.send = [](const Packet&) {};
    for (int i = 0; i < 65534; ++i) {
        const auto id = pair.host.link.copied(std::nullopt, ClipboardLink::RichPart{ClipboardOffer::Kind::image, 10, {}},
                                              pair.now);
        // The ids start at 1, so after 65534 offers the last one used is 65534 and the next is
        // 65535.
        if (i < 3) ids.push_back(*id);
    }
    EXPECT_EQ(ids, (std::vector<std::uint16_t>{1, 2, 3}));
    pair.host.link.send = send;
    pair.client.offers.clear();
    pair.client.payloads.clear();

    // After 65535 the counter goes on with 0, which must work as an ordinary id although counting
    // began at 1. Then 1 is used again.
    for (const std::uint16_t expected : {std::uint16_t{65535}, std::uint16_t{0}, std::uint16_t{1}}) {
        // The sizes are 3001, 3000 and 3001 bytes; the id as seed keeps the two of equal size
        // apart, so an old payload could not pass for the new one.
        const ClipboardPayload payload = imagePayload(3000 + expected % 7, expected);
        EXPECT_EQ(offer(pair, pair.host, payload), expected);
        ASSERT_TRUE(pair.runUntil([&] { return !pair.client.payloads.empty(); }, 20)) << expected;
        EXPECT_EQ(pair.client.payloads[0].first.id, expected);
        EXPECT_EQ(ClipboardPayload::decode(pair.client.payloads[0].second), payload);
        // Emptied so that the next round waits for its own payload and does not find this one.
        pair.client.payloads.clear();
    }
}

}  // namespace
}  // namespace ostrel
