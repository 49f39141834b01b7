// The session's pointer-shape room on a simulated cursor and a virtual clock:
// the client's wish, the outbox and its resends, acknowledgements and parking.

#include <gtest/gtest.h>

#include "Ostrel/Messages/HostMessage.hpp"
#include "Ostrel/Messages/MessageAssembler.hpp"
#include "Platform/Dispatch/VirtualDispatcher.hpp"
#include "Vorlane/Session/Pointer/PointerForwarding.hpp"
#include "tests/support/FakeClientLink.hpp"
#include "tests/support/LogCapture.hpp"

#include <vector>

namespace {

using vorlane::PointerForwarding;

// An opaque square whose pixels follow from side alone, with the hot spot at hot on both axes:
// picture(16, 1) is 256 pixels of 0xFF000010. Two pictures with the same side and different hot
// therefore differ in nothing but the hot spot.
platform::CursorImage picture(int side, int hot) {
    platform::CursorImage image;
    image.width = image.height = side;
    image.hotX = image.hotY = hot;
    image.argb.assign(static_cast<std::size_t>(side) * side, 0xFF000000u | static_cast<std::uint32_t>(side));
    return image;
}

// The room runs on the virtual dispatcher and its link is made of lambdas that record packets and
// hand out message IDs, so nothing happens until a test runs or advances the dispatcher.
class PointerForwardingTest : public ::testing::Test {
protected:
    void SetUp() override {
        source_->set(picture(16, 1));
        auto link = std::make_shared<tessary_test::FakeClientLink>();
        link->onSend = [this](const ostrel::Packet& packet) {
            sent_.push_back(packet);
            return true;
        };
        // IDs count up from 7, so the tests can name them: the first shape sent is 7 and the next
        // new one 8, while a resend keeps the number it had.
        link->takeID = [this] { return nextID_++; };
        // Read at each call, so a test can park and wake the session midway by setting parked_.
        link->parked = [this] { return parked_; };
        room_ = PointerForwarding::make(vorlane::RoomContext{&dispatcher_, link, nullptr},
                                        [this](bool shows) { cursorShown_.push_back(shows); });
        onMain([this] { room_->setCursorSource(source_); });
    }
    // Stops the watcher while the source and the vectors that the lambdas write to are still
    // alive.
    void TearDown() override { onMain([this] { room_->stopPointerWatcher(); }); }

    // Returns once the work and whatever it posted without a delay have run. Resends and later
    // looks at the cursor come with advance.
    template <typename F>
    void onMain(F work) {
        dispatcher_.main().post(work);
        dispatcher_.runUntilIdle();
    }

    // The message IDs of the pointer shapes sent since the last call, with
    // their hot spots.
    std::vector<std::pair<std::uint16_t, float>> shapesSent() {
        std::vector<std::pair<std::uint16_t, float>> out;
        for (const auto& packet : sent_) {
            const auto* carried = std::get_if<ostrel::Packet::Message>(&packet.value);
            if (!carried) continue;
            // A new assembler for each packet judges it alone: a resend is listed again under its
            // old ID, and a shape split over several fragments would not be listed.
            ostrel::MessageAssembler one;
            const auto whole = one.receive(carried->fragment).whole;
            if (!whole) continue;
            const auto message = ostrel::HostMessage::decode(*whole);
            if (!message || !message->as<ostrel::HostMessage::PointerShape>()) continue;
            out.emplace_back(carried->fragment.messageID, message->as<ostrel::HostMessage::PointerShape>()->shape.hotX);
        }
        // A call whose result is ignored thus serves to forget what was sent so far.
        sent_.clear();
        return out;
    }

    platform::VirtualDispatcher dispatcher_;
    tessary_test::LogCapture log_;
    std::shared_ptr<platform::SimulatedCursorSource> source_ = std::make_shared<platform::SimulatedCursorSource>();
    std::shared_ptr<PointerForwarding> room_;
    std::vector<ostrel::Packet> sent_;
    std::vector<bool> cursorShown_;
    std::uint16_t nextID_ = 7;
    bool parked_ = false;
};

TEST_F(PointerForwardingTest, TheClientsWishHidesTheCursorAndSendsTheShapeARepeatSendsItAgainQuietly) {
    onMain([this] { room_->setPointerDrawnByClient(true); });
    EXPECT_EQ(log_.lines(), std::vector<std::string>{"pointer: drawn by the client; left out of the picture"});
    EXPECT_EQ(cursorShown_, std::vector<bool>{false});
    EXPECT_EQ(shapesSent(), (std::vector<std::pair<std::uint16_t, float>>{{7, 1}}));

    // The repeat is a new message with its own ID, 8, carrying the same hot spot. Neither the log
    // nor the cursor callback hears of it, since the state did not change.
    onMain([this] { room_->setPointerDrawnByClient(true); });
    EXPECT_EQ(shapesSent(), (std::vector<std::pair<std::uint16_t, float>>{{8, 1}}));
    EXPECT_EQ(log_.lines().size(), 1u);
    EXPECT_EQ(cursorShown_.size(), 1u);

    onMain([this] { room_->setPointerDrawnByClient(false); });
    EXPECT_EQ(log_.lines().back(), "pointer: back in the picture");
    EXPECT_EQ(cursorShown_.back(), true);
    EXPECT_FALSE(room_->isWatching());
    // Shape 8 was never acknowledged, so two seconds would bring a resend if the switch back had
    // left it in the outbox.
    dispatcher_.advance(2);
    EXPECT_TRUE(shapesSent().empty());
}

TEST_F(PointerForwardingTest, FalseWithoutAnEarlierTrueDoesNothing) {
    onMain([this] { room_->setPointerDrawnByClient(false); });
    EXPECT_TRUE(log_.lines().empty());
    EXPECT_TRUE(cursorShown_.empty());
    EXPECT_TRUE(sent_.empty());
}

TEST_F(PointerForwardingTest, AQuickTrueThenFalseEndsWithTheCursorInThePicture) {
    // Both wishes are queued before either switch runs; the latest one wins.
    dispatcher_.main().post([this] {
        room_->setPointerDrawnByClient(true);
        room_->setPointerDrawnByClient(false);
        room_->setPointerDrawnByClient(true);
        room_->setPointerDrawnByClient(false);
    });
    dispatcher_.runUntilIdle();
    // The callback runs even though the wish ends where it began, and back() needs at least one
    // entry.
    ASSERT_FALSE(cursorShown_.empty());
    EXPECT_EQ(cursorShown_.back(), true);
    // A single false would mean that a switch acted on a wish that was already out of date, and
    // the cursor would have vanished for a moment.
    for (const bool shown : cursorShown_) EXPECT_TRUE(shown);
}

TEST_F(PointerForwardingTest, OnlyTheNewestShapeIsResentUntilItsOwnAcknowledgement) {
    onMain([this] { room_->setPointerDrawnByClient(true); });
    // The pixels stay as they were; moving the hot spot from 1 to 5 is enough to make a new shape.
    source_->set(picture(16, 5));
    dispatcher_.advance(0.04);
    EXPECT_EQ(shapesSent(), (std::vector<std::pair<std::uint16_t, float>>{{7, 1}, {8, 5}}));

    // The first one's acknowledgement does not stop the second's resends.
    onMain([this] { room_->acknowledge(7); });
    dispatcher_.advance(2.0);
    // By now 7 is acknowledged and 8 is not, so the list must hold at least one resend, and 8
    // alone.
    const auto resent = shapesSent();
    ASSERT_FALSE(resent.empty());
    for (const auto& [id, hot] : resent) EXPECT_EQ(id, 8);

    onMain([this] { room_->acknowledge(8); });
    dispatcher_.advance(5);
    EXPECT_TRUE(shapesSent().empty());
}

TEST_F(PointerForwardingTest, AParkedSessionResendsNothingAndResumesOnceHeard) {
    onMain([this] { room_->setPointerDrawnByClient(true); });
    shapesSent();
    parked_ = true;
    dispatcher_.advance(3);
    EXPECT_TRUE(shapesSent().empty());
    parked_ = false;
    dispatcher_.advance(3);
    // No new wish or shape came in between: the shape left unacknowledged before parking is what
    // goes out again.
    EXPECT_FALSE(shapesSent().empty());
}

TEST_F(PointerForwardingTest, AShapeFromBeforeTheCursorWentBackIntoThePictureIsNotResent) {
    onMain([this] { room_->setPointerDrawnByClient(true); });
    EXPECT_EQ(shapesSent().size(), 1u);
    onMain([this] { room_->setPointerDrawnByClient(false); });
    // Drawn by the client again while no cursor can be read: nothing to send,
    // and the old, unacknowledged shape is not sent again either.
    source_->set(std::nullopt);
    onMain([this] { room_->setPointerDrawnByClient(true); });
    dispatcher_.advance(2);
    EXPECT_TRUE(shapesSent().empty());
}

TEST_F(PointerForwardingTest, AShapeTheMessageCannotCarryIsSkippedAndTheOutboxKeepsItsOwn) {
    onMain([this] { room_->setPointerDrawnByClient(true); });
    shapesSent();
    ostrel::PointerShape tooBig;
    tooBig.width = tooBig.height = 16;
    // One byte over the limit, with a size of 16 × 16 that is fine in itself, so the length of the
    // PNG decides.
    tooBig.png.assign(ostrel::PointerShape::maxBytes + 1, 0);
    onMain([this, tooBig] { room_->sendPointerShape(tooBig); });
    // Looks at the raw packets, because shapesSent would pass over a fragment of a larger message.
    EXPECT_TRUE(sent_.empty());
    EXPECT_EQ(room_->outbox().id(), std::optional<std::uint16_t>(7));
}

}  // namespace
