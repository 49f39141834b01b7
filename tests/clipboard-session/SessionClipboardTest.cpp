// A session's clipboard room in virtual time over an in-memory board, with
// the client's half of the link on the other side of a loss-free channel: the
// 200 ms look and the held change count, offers both ways, limits, newer
// copies, concealed copies (sent marked, never logged), parking, the switch, and the log lines.

#include <gtest/gtest.h>

#include "Ostrel/Clipboard/ClipboardPayload.hpp"
#include "Ostrel/Messages/MessageAssembler.hpp"
#include "Platform/Desktop/PasteboardImages.hpp"
#include "Platform/Dispatch/VirtualDispatcher.hpp"
#include "Vorlane/Session/Clipboard/SessionClipboard.hpp"
#include "tests/support/FakeClientLink.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/Pictures.hpp"
#include "tests/support/ScratchFolder.hpp"
#include "tests/support/XClip.hpp"
#include "tests/support/XvfbServer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
// Xlib (for the cookie file) after every header its macros would clash with.
#include "Platform/Display/DisplayX11.hpp"

namespace {

using ostrel::ClipboardOffer;
using ostrel::ClipboardPayload;
using ostrel::ClipboardText;
using ostrel::HostMessage;
using ostrel::Packet;
using platform::Bytes;
using vorlane::SessionClipboard;
namespace type = platform::pasteboard_type;

using tessary_test::bytesOf;

using tessary_test::pngOf;

// Joins the host's room and a client's link by two packet queues. What either side sends is only
// queued; pump() carries it across, and run() moves the virtual clock while pumping. Nothing
// happens between those calls, so a test can stop a transfer halfway, change something and go on.
class SessionClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name makes the board's name its own, so contents do not carry over from
        // another test.
        board_ = platform::MemoryPasteboard::named(std::string("session ") +
                                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        auto link = std::make_shared<tessary_test::FakeClientLink>();
        // Queues the packet and reports it as sent. Delivering it here would call into the client
        // while the room is still in the middle of sending.
        link->onSend = [this](const Packet& packet) {
            toClient_.push_back(packet);
            return true;
        };
        link->takeID = [this] { return hostMessageID_++; };
        // Read anew at each call, so a test can change parked_ or local_ in the middle of a
        // session.
        link->parked = [this] { return parked_; };
        link->local = [this] { return local_; };
        room_ = std::make_shared<SessionClipboard>(vorlane::RoomContext{&dispatcher_, link, nullptr}, &defaults_,
                                                   std::nullopt, folder_ / "received");
        // As the session does once its display is ready.
        std::shared_ptr<platform::Pasteboard> pasteboard = board_;
        // Set only by the fixture on a real display, which has to do it before calling this
        // SetUp().
        if (display_) pasteboard = platform::X11Pasteboard::open(display_->display, "CLIPBOARD", display_->authFile);
        onMain([&] { room_->setPasteboard(pasteboard); });

        client_.send = [this](const Packet& packet) { toHost_.push_back(packet); };
        client_.onText = [this](const ClipboardText& text) { clientTexts_.push_back(text); };
        client_.onOffer = [this](const ClipboardOffer& offer) {
            clientOffers_.push_back(offer);
            // Fetches at once, up to 100 MB, so an offered picture arrives without the test asking
            // for it.
            if (clientFetches_) client_.fetch(offer, 100'000'000, now());
        };
        client_.onPayload = [this](const ClipboardOffer&, Bytes data) { clientPayloads_.push_back(std::move(data)); };
        // Only notes the request. Tests that answer it put their own handler in its place.
        client_.onPayloadWanted = [this](std::uint16_t id) { clientWanted_.push_back(id); };
    }

    // The client's link is given this time too, so both sides live by the same virtual clock.
    double now() const { return dispatcher_.clock().uptimeNow(); }

    // The room is MAIN only, as in the host.
    void onMain(const std::function<void()>& work) {
        // Runs the work before returning, which is why callers may capture their locals by
        // reference.
        dispatcher_.main().post(work);
        dispatcher_.runUntilIdle();
    }

    // Delivers what is in flight both ways until nothing is.
    void pump() {
        // One direction: message pieces joined and acknowledged, the rest to the link.
        auto deliver = [](std::vector<Packet>& from, std::vector<Packet>& back, ostrel::MessageAssembler& messages,
                          const std::function<void(const HostMessage&)>& receive,
                          const std::function<void(const Packet&)>& handle) {
            // Takes the queue out first, so that packets added while these are handled wait for a
            // later call. The clear() is needed because a moved-from vector is not promised to be
            // empty.
            auto packets = std::move(from);
            from.clear();
            for (const auto& packet : packets) {
                if (const auto* message = packet.as<Packet::Message>()) {
                    // A message may come in several pieces. Each is acknowledged when the receipt
                    // says so, but the message is passed on only when whole, and dropped when it
                    // does not decode.
                    auto receipt = messages.receive(message->fragment);
                    if (receipt.acknowledge) back.push_back(Packet(Packet::MessageAck{message->fragment.messageID}));
                    if (receipt.whole)
                        if (auto decoded = HostMessage::decode(*receipt.whole)) receive(*decoded);
                } else {
                    // Acknowledgements and the packets of a contents transfer go to the link
                    // itself.
                    handle(packet);
                }
            }
        };
        // The client's queue goes first, so its answers reach the room in the same round. The
        // limit of 1000 keeps two sides that go on answering each other from hanging the test.
        for (int round = 0; round < 1000 && (!toClient_.empty() || !toHost_.empty()); ++round) {
            deliver(toClient_, toHost_, clientMessages_, [this](const HostMessage& m) { client_.receive(m); },
                    [this](const Packet& p) { client_.handle(p, now()); });
            deliver(toHost_, toClient_, hostMessages_, [this](const HostMessage& m) { onMain([&] { room_->receive(m); }); },
                    [this](const Packet& p) { onMain([&] { room_->handlePacket(p); }); });
        }
        // Work that is due runs even when there was nothing to deliver.
        dispatcher_.runUntilIdle();
    }

    // Moves time on in small steps, delivering as it goes.
    void run(double seconds) {
        const double end = now() + seconds;
        // The tolerance keeps a rounding error in the sum of steps from adding one more, almost
        // empty step.
        while (now() < end - 1e-9) {
            // Steps of 10 ms put 20 deliveries between two looks; the last step is shortened to
            // end on time.
            dispatcher_.advance(std::min(0.01, end - now()));
            pump();
            // Ticks after the delivery, so the link's timing takes into account what has just
            // arrived.
            client_.tick(now());
        }
    }

    void clientCopies(const std::string& text) {
        // Sent unmarked and without a rich part. Pumping delivers it with no time passing, so the
        // room has it before its next look.
        client_.copied(ClipboardText{text, false}, std::nullopt, now());
        pump();
    }
    void copyHere(const std::string& text, bool concealed = false) {
        board_->clearContents();
        std::vector<platform::PasteboardRepresentation> item = {{type::text, bytesOf(text)}};
        // The mark is a representation beside the text, in the same item.
        if (concealed) item.push_back({type::concealed, bytesOf("secret")});
        board_->writeItem(std::move(item));
    }
    // The client offers contents it holds (answering the host's request).
    std::uint16_t clientOffers(std::int64_t bytes, Bytes payload) {
        // The announced size is given apart from the payload, so the two may differ.
        const auto id = client_.copied(std::nullopt, ostrel::ClipboardLink::RichPart{ClipboardOffer::Kind::image, bytes, {}}, now());
        clientContents_ = std::move(payload);
        // Has to be in place before pump(), which brings the request. It can also be called after
        // this method has returned, hence the payload in a member and not in a local.
        client_.onPayloadWanted = [this](std::uint16_t wanted) { client_.supply(wanted, clientContents_, now()); };
        pump();
        return *id;
    }
    bool logged(const std::string& line) const {
        // Compares whole lines, so the wording and the numbers must match exactly.
        const auto lines = log_.lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    tessary_test::LogCapture log_;
    tessary_test::ScratchFolder folder_;
    // Declared before the room, as are the defaults: the room keeps pointers to both and must be
    // destroyed first.
    platform::VirtualDispatcher dispatcher_;
    platform::MemoryDefaults defaults_;
    std::shared_ptr<platform::MemoryPasteboard> board_;
    // Set by the tests on a real display: the room's pasteboard is its clipboard.
    std::optional<tessary_test::XDisplayAccess> display_;
    std::shared_ptr<SessionClipboard> room_;
    std::vector<Packet> toClient_, toHost_;
    // Host and client count from different starts, 100 and 7000, so an id tells which side gave
    // it.
    std::uint16_t hostMessageID_ = 100;
    std::uint16_t clientMessageID_ = 7000;
    bool parked_ = false;
    // Decides the limit for the client's offers: 100 MB when true, 10 MB when false.
    bool local_ = true;

    ostrel::ClipboardLink client_{[this] { return clientMessageID_++; }};
    // One for each direction, since the two sides number their messages independently.
    ostrel::MessageAssembler clientMessages_, hostMessages_;
    std::vector<ClipboardText> clientTexts_;
    std::vector<ClipboardOffer> clientOffers_;
    std::vector<Bytes> clientPayloads_;
    std::vector<std::uint16_t> clientWanted_;
    std::optional<Bytes> clientContents_;
    bool clientFetches_ = true;
};

TEST_F(SessionClipboardTest, TextsBothWaysAndTheLookHoldsOneTick) {
    copyHere("before sharing");
    run(1);
    EXPECT_FALSE(room_->isSharing()) << "nothing until the client's first message";

    clientCopies("from the client");
    EXPECT_TRUE(room_->isSharing());
    EXPECT_TRUE(logged("clipboard: shared with this client (text, images and files, both ways)"));
    EXPECT_EQ(board_->string(), "from the client");
    // Five looks' worth of time, enough for an unwanted offer to show.
    run(1);
    EXPECT_TRUE(clientTexts_.empty()) << "our own write, and what was there before, are not offered back";

    // A copy 50 ms before a look is read at the look after it.
    run(0.15 - std::fmod(now(), 0.2) + 0.2);
    copyHere("from the host");
    // From 2.35 to 2.55, past the look at 2.4, which sees a new count and waits to see whether it
    // holds.
    run(0.2);
    EXPECT_TRUE(clientTexts_.empty()) << "the first look only notes the new count";
    // Passes the look at 2.6: the count is unchanged, so the text is read and sent.
    run(0.2);
    ASSERT_EQ(clientTexts_.size(), 1u);
    EXPECT_EQ(clientTexts_.front(), (ClipboardText{"from the host", false}));
}

TEST_F(SessionClipboardTest, ConcealedCopiesTravelMarkedAndUnlogged) {
    // The client's first message turns sharing on; without it the copies below would not be looked
    // at.
    clientCopies("start");
    copyHere("hunter2", true);
    run(1);
    // Compares the whole list: one text, with its mark, and no unmarked twin.
    EXPECT_EQ(clientTexts_, (std::vector<ClipboardText>{{"hunter2", true}}));
    for (const auto& line : log_.lines()) EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;

    // The client's concealed text keeps its mark here.
    client_.copied(ClipboardText{"s3cret", true}, std::nullopt, now());
    pump();
    // The mark is written to the board as the same extra representation that copyHere() uses for a
    // concealed copy.
    EXPECT_EQ(board_->data(type::concealed), bytesOf("secret"));
}

TEST_F(SessionClipboardTest, PicturesGoBothWays) {
    clientCopies("start");
    // A caption far longer than the peer's slack above an announcement: the
    // offer announces it too, so the picture still arrives.
    const Bytes png = pngOf(16, 16);
    const std::string caption(70'000, 'c');
    board_->clearContents();
    board_->writeItem({{type::png, png}, {type::text, bytesOf(caption)}});
    // Long enough for the two looks a copy needs, wherever it falls between them.
    run(0.6);
    ASSERT_EQ(clientOffers_.size(), 1u);
    // The announcement counts the caption and the picture and 5 bytes more, so it equals the
    // length of the encoded payload.
    EXPECT_EQ(clientOffers_.front().bytes, static_cast<std::int64_t>(5 + caption.size() + png.size()));
    run(1);
    ASSERT_EQ(clientPayloads_.size(), 1u);
    EXPECT_EQ(ClipboardPayload::decode(clientPayloads_.front()), (ClipboardPayload{ClipboardPayload::Image{png, caption}}));
    ASSERT_EQ(clientTexts_.size(), 1u) << "the text goes as a text too";
    const std::string id = std::to_string(clientOffers_.front().id);
    // Sizes are logged in whole kB, rounded down: 70,400 bytes would read 70 kB.
    const std::string kb = std::to_string(clientOffers_.front().bytes / 1000);
    EXPECT_TRUE(logged("clipboard: offer " + id + ": an image, " + kb + " kB"));
    EXPECT_TRUE(logged("clipboard: the client asks for offer " + id));
    EXPECT_TRUE(logged("clipboard: offer " + id + " read; sending " + std::to_string(clientPayloads_.front().size() / 1000) + " kB"));
    const auto encodedKB = std::to_string(clientPayloads_.front().size() / 1000);
    EXPECT_TRUE(logged("clipboard: sending done, " + encodedKB + " of " + encodedKB + " kB"));

    // The client's picture lands here and is not offered back.
    const Bytes theirs = pngOf(8, 8);
    const auto payload = *ClipboardPayload{ClipboardPayload::Image{theirs, std::nullopt}}.encode();
    // Announces the picture's size alone. The encoded payload is a little longer, and the room
    // must still take it.
    clientOffers(static_cast<std::int64_t>(theirs.size()), payload);
    run(1);
    EXPECT_EQ(board_->data(type::png), theirs);
    EXPECT_TRUE(logged("clipboard: received an image from the client, " + std::to_string(payload.size() / 1000) + " kB"));
    run(1);
    // Still the one offer from before: the picture the client sent was not taken for a copy made
    // here.
    EXPECT_EQ(clientOffers_.size(), 1u);
}

TEST_F(SessionClipboardTest, ClientOffersAboveTheLimitAreNotFetched) {
    clientCopies("start");
    struct Case {
        bool local;
        std::int64_t bytes;
        bool fetched;
    } cases[] = {{false, 10'000'000, true}, {false, 10'000'001, false}, {true, 100'000'000, true}, {true, 100'000'001, false}};
    for (const auto& c : cases) {
        local_ = c.local;
        // Nothing is pumped here: the queues are emptied by hand, and the room's answer is read
        // straight from the one to the client.
        toHost_.clear();
        ClipboardOffer offer{1, ClipboardOffer::Kind::image, c.bytes, {}};
        HostMessage message;
        message.value = HostMessage::ClipboardOffer{offer};
        // Goes to the room directly, without the client's link, so any size can be announced with
        // no contents behind it.
        onMain([&] { room_->receive(message); });
        const bool requested = std::any_of(toClient_.begin(), toClient_.end(),
                                           [](const Packet& p) { return p.as<Packet::BlobRequest>() != nullptr; });
        toClient_.clear();
        EXPECT_EQ(requested, c.fetched) << c.bytes << (c.local ? " local" : " away");
        if (!c.fetched) {
            // One byte above the limit is lost in the rounding: 10,000,001 bytes are logged as
            // 10000 kB.
            EXPECT_TRUE(logged("clipboard: image of " + std::to_string(c.bytes / 1000) + " kB from the client not fetched: above " +
                               (c.local ? "100" : "10") + " MB"));
        }
    }
}

TEST_F(SessionClipboardTest, ACopyHereWinsOverTheClientsLatePayload) {
    clientCopies("start");
    const auto payload = *ClipboardPayload{ClipboardPayload::Image{pngOf(4, 4), std::nullopt}}.encode();
    // The client's answer waits until the host copied something of its own.
    const auto id = client_.copied(std::nullopt, ostrel::ClipboardLink::RichPart{ClipboardOffer::Kind::image, 100, {}}, now());
    std::optional<std::uint16_t> asked;
    // Holds the request back instead of answering it, which keeps the transfer open while the host
    // copies.
    client_.onPayloadWanted = [&](std::uint16_t wanted) { asked = wanted; };
    pump();
    ASSERT_EQ(asked, id);
    copyHere("newer here");
    // Gives the room time for at least two looks, so it knows of the newer copy before the
    // contents come.
    run(0.5);
    client_.supply(*asked, payload, now());
    run(1);
    // In whole kB a picture this small reads 0.
    EXPECT_TRUE(logged("clipboard: image of 0 kB from the client arrived after a newer copy here; not used"));
    EXPECT_EQ(board_->string(), "newer here");
}

TEST_F(SessionClipboardTest, ParkingAndTheSwitch) {
    clientCopies("start");
    parked_ = true;
    copyHere("while parked");
    run(1);
    EXPECT_TRUE(clientTexts_.empty()) << "no look while parked";
    parked_ = false;
    // A copy made while parked is kept, not lost: the first looks afterwards find it and send it.
    run(0.5);
    EXPECT_EQ(clientTexts_.size(), 1u);

    defaults_.set("shareClipboard", false);
    copyHere("while off");
    run(1);
    clientCopies("ignored while off");
    // The switch works both ways: the client's text did not replace what was copied here.
    EXPECT_EQ(board_->string(), "while off");
    defaults_.set("shareClipboard", true);
    run(1);
    // Unlike parking, turning the switch off drops the copy: the count stays at the one text sent
    // before.
    EXPECT_EQ(clientTexts_.size(), 1u) << "what was copied while off is never sent";
}

TEST_F(SessionClipboardTest, RequestsForAnOldOfferAreLoggedOnce) {
    clientCopies("start");
    // No offer has been made, so 42 cannot be the current one. The second request is handled the
    // same way but adds no line.
    onMain([&] { room_->handlePacket(Packet(Packet::BlobRequest{42})); });
    onMain([&] { room_->handlePacket(Packet(Packet::BlobRequest{42})); });
    EXPECT_EQ(log_.count("clipboard: the client asks for offer 42, which is not the current one"), 1);
}

TEST_F(SessionClipboardTest, ANamedPasteboardIsSaidOnce) {
    // A room of its own, as the name is given to the constructor; the fixture's room gets no
    // message here and stays silent.
    auto named = std::make_shared<SessionClipboard>(
        vorlane::RoomContext{&dispatcher_, std::make_shared<tessary_test::FakeClientLink>(), nullptr}, &defaults_,
        std::string("PRIMARY"));
    HostMessage message;
    message.value = HostMessage::Clipboard{ClipboardText::announcement()};
    // The announcement starts the sharing by itself, without a text. Sent twice, it must still log
    // each line once.
    onMain([&] { named->receive(message); });
    onMain([&] { named->receive(message); });
    EXPECT_EQ(log_.count("DEBUG: sharing the clipboard named PRIMARY, not the Mac's own"), 1);
    EXPECT_EQ(log_.count("clipboard: shared with this client (text, images and files, both ways)"), 1);
    onMain([&] { named->stop(); });
}

// The same room on a real X display, xclip as the app copying there.
class SessionClipboardOnX11 : public SessionClipboardTest {
protected:
    void SetUp() override {
        if (std::system("command -v xclip >/dev/null 2>&1") != 0) GTEST_SKIP() << "xclip is not installed";
        const auto cookie = (folder_ / "cookie").string();
        ASSERT_TRUE(platform::x11::writeAuthority(cookie));
        server_ = std::make_unique<tessary_test::XvfbServer>(320, 240, cookie);
        ASSERT_FALSE(server_->display().empty()) << server_->error();
        // Has to be set before the base SetUp(), which then opens this display's clipboard in
        // place of the memory board.
        display_ = tessary_test::XDisplayAccess{server_->display(), cookie};
        SessionClipboardTest::SetUp();
    }
    void TearDown() override {
        // The room goes before the server it talks to. Left to the destructors the order would be
        // the reverse, since server_ belongs to the derived class. After a skip both are empty and
        // this does nothing.
        room_.reset();
        server_.reset();
    }

    // Real time passes for the X server; the room's looks run in virtual time.
    bool waitForCount(std::int64_t above) {
        // At most 500 waits of 10 ms, so 5 seconds of real time. The virtual clock stands still
        // meanwhile and the room makes no look.
        for (int i = 0; i < 500; ++i) {
            if (room_->clipboard() && room_->clipboard()->changeCount() > above) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::unique_ptr<tessary_test::XvfbServer> server_;
};

TEST_F(SessionClipboardOnX11, OurWriteIsNotOfferedBackAndALaterCopyWinsOverTheOffer) {
    clientCopies("from the client");
    ASSERT_TRUE(room_->clipboard());
    EXPECT_EQ(tessary_test::xclipPasteOnceOwned(*display_, "UTF8_STRING"), bytesOf("from the client"));
    run(1);
    EXPECT_TRUE(clientTexts_.empty()) << "our own write came back";

    // The client offers a picture; before its contents arrive, an app here copies.
    const auto payload = *ClipboardPayload{ClipboardPayload::Image{pngOf(4, 4), std::nullopt}}.encode();
    std::optional<std::uint16_t> asked;
    client_.onPayloadWanted = [&](std::uint16_t wanted) { asked = wanted; };
    client_.copied(std::nullopt, ostrel::ClipboardLink::RichPart{ClipboardOffer::Kind::image, 100, {}}, now());
    pump();
    ASSERT_TRUE(asked);
    // Taken before xclip copies, so a higher count can only mean the new owner.
    const auto count = room_->clipboard()->changeCount();
    tessary_test::XClipCopy copy(*display_, bytesOf("newer on the display"));
    // Unlike the test on the memory board, no look happens between this copy and the contents. The
    // room has to notice the newer copy from the change count when the contents arrive.
    ASSERT_TRUE(waitForCount(count)) << "no owner notice from xclip";
    client_.supply(*asked, payload, now());
    run(1);
    EXPECT_TRUE(logged("clipboard: image of 0 kB from the client arrived after a newer copy here; not used"));
    EXPECT_EQ(tessary_test::xclipPaste(*display_, "UTF8_STRING"), bytesOf("newer on the display"));
    // The copy that won is then found by the usual looks and sent, once.
    ASSERT_EQ(clientTexts_.size(), 1u) << "the display's copy goes to the client";
    EXPECT_EQ(clientTexts_.front().text, "newer on the display");
}

}  // namespace
