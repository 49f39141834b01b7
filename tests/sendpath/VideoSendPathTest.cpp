#include "SendPathFixture.hpp"

#include "Ostrel/Media/Fragmenter.hpp"

#include <gtest/gtest.h>

namespace sendpath_test {
namespace {

using vorlane::HEVCEncoder;
using vorlane::VideoSendPath;

HEVCEncoder::Frame frameOf(std::size_t nalBytes) { return HEVCEncoder::Frame{{}, ostrel::Bytes(nalBytes, 0x26)}; }

// A frame whose serialised form needs exactly `count` datagrams.
HEVCEncoder::Frame frameOfPieces(std::size_t count) { return frameOf(ostrel::Fragmenter::pieceSize * count - 1); }

TEST_F(SendPathTest, ExhaustedBudgetHoldsOnlyTheNewestPictureUntilItOpens) {
    state->spent(1'000'000, uptime(), wallNow(), false);  // a second of debt at 1 MB/s
    const auto first = picture(), second = picture(), third = picture();
    offer(*path, first, {0, 60}, 1);
    offer(*path, second, {1, 60}, 2);
    offer(*path, third, {2, 60}, 3);
    dispatcher.runUntilIdle();
    EXPECT_TRUE(submitted().empty());

    dispatcher.advance(0.7);
    EXPECT_TRUE(submitted().empty());
    dispatcher.advance(0.35);  // the debt is paid after 0.75 s; the next drain finds it open
    const auto encoded = submitted();
    ASSERT_EQ(encoded.size(), 1u);
    EXPECT_EQ(encoded[0].picture, third);
    EXPECT_EQ(encoded[0].time.value, 2);
    EXPECT_EQ(path->takeCounters().framesHeld, 3);

    // With the budget open, nothing waiting and the encoder free, a picture
    // goes straight in.
    complete(0);
    offer(*path, picture(), {3, 60}, 4);
    EXPECT_EQ(submitted().size(), 2u);
}

TEST_F(SendPathTest, DrainDelaysAreClamped) {
    struct Case {
        double debtBytes;
        double expectedDelay;
    };
    // A balance of exactly 0 asks for 1 ms and is drained after 4 ms; a full
    // second of debt after a quarter second.
    for (const Case c : {Case{250'000, 0.004}, Case{1'250'000, 0.25}}) {
        SCOPED_TRACE(c.debtBytes);
        auto local = makeSendState(connection, uptime());
        auto held = VideoSendPath::make(local, pacer, dispatcher.clock(), current, {});
        local->spent(static_cast<std::int64_t>(c.debtBytes), uptime(), wallNow(), false);
        const double before = uptime();
        offer(*held, picture(), {0, 60}, 1);
        ASSERT_TRUE(dispatcher.nextDeadline().has_value());
        EXPECT_NEAR(*dispatcher.nextDeadline() - before, c.expectedDelay, 1e-9);
        local->close();  // the next drain clears the waiting picture
        dispatcher.advance(0.3);
        EXPECT_FALSE(dispatcher.nextDeadline().has_value());
    }
}

TEST_F(SendPathTest, PictureRefusedByAFullEncoderWaitsAndGoesInWhenAnOutputReturns) {
    const auto a = picture(), b = picture();
    offer(*path, a, {0, 60}, 1);
    offer(*path, b, {1, 60}, 2);  // one in the encoder: b must not be lost
    ASSERT_EQ(submitted().size(), 1u);
    EXPECT_EQ(encoder->skippedFrames(), 0);

    complete(0);
    dispatcher.runUntilIdle();
    const auto encoded = submitted();
    ASSERT_EQ(encoded.size(), 2u);
    EXPECT_EQ(encoded[1].picture, b);
}

TEST_F(SendPathTest, OnlyTheBudgetHoldsPicturesBackToKeepTheRate) {
    const auto c = picture(), d = picture();
    offer(*path, picture(), {0, 60}, 1);
    offer(*path, c, {1, 60}, 2);  // waits for the full encoder
    offer(*path, d, {2, 60}, 3);  // the budget is open: d takes c's place, held by nothing but the encoder
    EXPECT_EQ(path->takeCounters().framesHeld, 0);
    complete(0);
    dispatcher.runUntilIdle();
    ASSERT_EQ(submitted().size(), 2u);
    EXPECT_EQ(submitted()[1].picture, d);

    // With the budget spent, a picture is held back and counted, whether or
    // not another one waits.
    complete(1);
    state->spent(1'000'000, uptime(), wallNow(), false);
    offer(*path, picture(), {3, 60}, 4);
    offer(*path, picture(), {4, 60}, 5);
    EXPECT_EQ(path->takeCounters().framesHeld, 2);
    EXPECT_EQ(submitted().size(), 2u);
}

TEST_F(SendPathTest, FullEncoderThatDropsItsOutputsStillGetsTheWaitingPicture) {
    const auto c = picture();
    offer(*path, picture(), {0, 60}, 1);
    offer(*path, picture(), {1, 60}, 2);
    offer(*path, c, {2, 60}, 3);
    // An output that comes back empty reaches no onEncoded; the drain retries.
    script->answer(0, 0, std::nullopt);
    dispatcher.advance(0.01);
    ASSERT_EQ(submitted().size(), 2u);
    EXPECT_EQ(submitted()[1].picture, c);
}

TEST_F(SendPathTest, FrameStoreKeepsNinetyFramesAndResendsWhatIsAskedFor) {
    for (int i = 0; i < 91; ++i) path->sendFrame(frameOfPieces(10), i == 0, 0);
    EXPECT_EQ(sentFragments().size(), 910u);
    const auto counters = path->takeCounters();
    EXPECT_EQ(counters.framesSent, 91);
    EXPECT_EQ(counters.keyframesSent, 1);
    EXPECT_EQ(state->snapshot().bytesSinceReport, counters.bytesSent);
    EXPECT_TRUE(state->snapshot().lastReportTime.has_value());

    path->resend(1, {});  // evicted by the 91st
    EXPECT_TRUE(sentFragments().empty());
    path->resend(999, {3});  // never sent
    EXPECT_TRUE(sentFragments().empty());

    path->resend(2, {5, 5, 99});
    const auto again = sentFragments();
    ASSERT_EQ(again.size(), 2u);
    for (const auto& fragment : again) {
        EXPECT_EQ(fragment.frameID, 2u);
        EXPECT_EQ(fragment.index, 5u);
    }
    path->resend(91, {});
    EXPECT_EQ(sentFragments().size(), 10u);
    EXPECT_EQ(path->takeCounters().resentFragments, 12);
}

TEST_F(SendPathTest, FrameIDsWrapAfterTheLargest) {
    path->setNextFrameID(4294967295u);
    path->sendFrame(frameOf(10), true, 0);
    path->sendFrame(frameOf(10), false, 0);
    const auto fragments = sentFragments();
    ASSERT_EQ(fragments.size(), 2u);
    EXPECT_EQ(fragments[0].frameID, 4294967295u);
    EXPECT_EQ(fragments[1].frameID, 0u);
}

TEST_F(SendPathTest, ParkedOrStoppedSessionsEncodeNothingButStillResend) {
    path->sendFrame(frameOf(10), true, 0);
    sentFragments();
    state->setParked(true);
    offer(*path, picture(), {0, 60}, 1);
    EXPECT_TRUE(submitted().empty());
    path->resend(1, {});
    EXPECT_EQ(sentFragments().size(), 1u);
    state->setParked(false);
    state->close();
    offer(*path, picture(), {1, 60}, 2);
    EXPECT_TRUE(submitted().empty());
}

TEST_F(SendPathTest, LimiterSeesNewFramesButNotResends) {
    std::vector<std::size_t> seen;
    makePath({.refreshesStillScreen = true, .limiterAllows = [&](std::size_t bytes) {
                  seen.push_back(bytes);
                  return seen.size() != 2;  // refuse the second datagram
              }});
    path->sendFrame(frameOfPieces(3), true, 0);
    EXPECT_EQ(sentFragments().size(), 2u);
    path->resend(1, {1});
    EXPECT_EQ(sentFragments().size(), 1u);
    EXPECT_EQ(seen.size(), 3u);
}

TEST_F(SendPathTest, ClientKeyframeRequestsAreHeldForSixTenthsOfASecond) {
    struct Case {
        double gap;
        bool secondHonoured;
    };
    for (const Case c : {Case{0.5, false}, Case{0.7, true}}) {
        SCOPED_TRACE(c.gap);
        encoder = makeEncoder();
        makePath({});
        offer(*path, picture(), {0, 60}, 1);  // takes the encoder's first keyframe
        ASSERT_FALSE(encoder->keyframeWanted());
        path->requestKeyframe();
        EXPECT_TRUE(encoder->keyframeWanted());
        complete(0);
        offer(*path, picture(), {1, 60}, 2);
        EXPECT_FALSE(encoder->keyframeWanted());
        dispatcher.advance(c.gap);
        path->requestKeyframe();
        EXPECT_EQ(encoder->keyframeWanted(), c.secondHonoured);
    }
}

TEST_F(SendPathTest, StillScreenIsEncodedAgainWhenAWantedKeyframeFindsNoNewPicture) {
    const auto still = picture();
    offer(*path, still, {30, 60}, 1);
    complete(0);
    dispatcher.advance(1.0);
    path->forceKeyframe();
    dispatcher.advance(0.149);
    EXPECT_EQ(submitted().size(), 1u);
    dispatcher.advance(0.002);
    const auto encoded = submitted();
    ASSERT_EQ(encoded.size(), 2u);
    EXPECT_EQ(encoded[1].picture, still);
    EXPECT_TRUE(encoded[1].forceKeyframe);
    EXPECT_EQ(encoded[1].time.timescale, 1'000'000);
    EXPECT_NEAR(encoded[1].time.value / 1e6, 0.5 + 1.15, 1e-3);  // its time moved on by what elapsed

    // A new picture carried the keyframe first: no refresh.
    path->forceKeyframe();
    offer(*path, picture(), {31, 60}, 2);
    dispatcher.advance(0.2);
    EXPECT_EQ(submitted().size(), 3u);

    // The test pattern keeps moving; it never refreshes.
    makePath({.refreshesStillScreen = false, .limiterAllows = {}});
    offer(*path, still, {0, 60}, 3);
    complete(2);
    complete(1);
    path->forceKeyframe();
    dispatcher.advance(0.2);
    EXPECT_EQ(submitted().size(), 4u);
}

TEST_F(SendPathTest, PictureOfAnotherSizeIsDroppedWithoutBecomingTheLatest) {
    const auto right = picture(1920, 1080);
    onPacer([&] { path->setExpectedSize(1920, 1080, false); });
    offer(*path, right, {0, 60}, 1);
    complete(0);
    offer(*path, picture(1280, 720), {1, 60}, 2);
    EXPECT_EQ(submitted().size(), 1u);
    path->forceKeyframe();
    dispatcher.advance(0.2);
    const auto encoded = submitted();
    ASSERT_EQ(encoded.size(), 2u);
    EXPECT_EQ(encoded[1].picture, right);
}

TEST_F(SendPathTest, PendingDrainsAndRefreshesKeepTheSendStateAndEncoderAlive) {
    // Once its session has let go, the path alone holds what it sends and
    // encodes with; its pending work still finds them.
    std::shared_ptr<VideoSendPath> held;
    {
        auto state = makeSendState(connection, uptime());
        auto slot = std::make_shared<vorlane::CurrentEncoder>();
        auto own = makeEncoder();
        slot->exchange(own);
        held = VideoSendPath::make(state, pacer, dispatcher.clock(), slot, {});
        std::weak_ptr<VideoSendPath> weak = held;
        own->setOnEncoded([weak](const HEVCEncoder::Frame& frame, bool isKeyframe, std::uint64_t capture) {
            if (auto path = weak.lock()) path->sendFrame(frame, isKeyframe, capture);
        });
    }
    const auto still = picture();
    offer(*held, picture(), {0, 60}, 1);
    offer(*held, still, {1, 60}, 2);  // waits for a drain
    held->forceKeyframe();             // a refresh in 0.15 s
    complete(0);
    dispatcher.advance(0.01);
    EXPECT_EQ(submitted().size(), 2u);
    EXPECT_FALSE(sentFragments().empty());
    complete(1);
    dispatcher.advance(0.2);
    EXPECT_EQ(held->takeCounters().framesSent, 2);
}

}  // namespace
}  // namespace sendpath_test
