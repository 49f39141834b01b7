/*
 * FrameAssembler is driven here with hand-made fragments and a clock passed in as plain numbers,
 * so deadlines are exact and nothing sleeps. Fragments go in through add and time alone through
 * tick; both return the frames now due, in ID order, and whether a keyframe is needed. Missing
 * lists what to ask the sender for again, and each such call can use up one of a frame's limited
 * requests. The tests cover reassembly first, then gaps between frames, then pruning, resend
 * requests and reset.
 */
#include "Ostrel/Media/FrameAssembler.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace ostrel {
namespace {

// Nanoseconds in a millisecond; the assembler's clock values and intervals are all in nanoseconds.
constexpr std::uint64_t ms = 1'000'000;

// The bytes differ for each index, high byte first, so swapped pieces change the joined data:
// piece 258 of frame 1 is {1, 1, 2}.
Bytes payloadOf(std::uint32_t id, std::uint16_t index) {
    return {static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index)};
}

// The capture time follows from the ID, so frame 1 carries 1001. Index is not checked against
// count, which lets tests build fragments that do not fit.
VideoFragment piece(std::uint32_t id, std::uint16_t index, std::uint16_t count, bool key = false) {
    return {id, index, count, key, 1000 + id, payloadOf(id, index)};
}

std::vector<std::uint32_t> ids(const FrameAssembler::Result& result) {
    std::vector<std::uint32_t> out;
    for (const auto& frame : result.frames) out.push_back(frame.frameID);
    return out;
}

std::vector<std::uint32_t> ids(const std::vector<FrameAssembler::Missing>& entries) {
    std::vector<std::uint32_t> out;
    for (const auto& entry : entries) out.push_back(entry.frameID);
    return out;
}

class FrameAssemblerTest : public ::testing::Test {
protected:
    // Every piece of a two-piece frame, in order; the result of the last.
    FrameAssembler::Result whole(std::uint32_t id, bool key = false, std::uint64_t now = 0) {
        // This result is discarded, so callers see only what the second piece brings about.
        a.add(piece(id, 0, 2, key), now);
        return a.add(piece(id, 1, 2, key), now);
    }
    // Frames first..last handed out, the first a keyframe.
    void deliverRun(std::uint32_t first, std::uint32_t last) {
        // A fatal assertion leaves only this helper, not the test that called it. Since the first
        // frame is a keyframe, a run can start from a fresh assembler.
        for (std::uint32_t id = first; id <= last; ++id) ASSERT_EQ(ids(whole(id, id == first)), std::vector{id});
    }

    FrameAssembler a;
};

TEST_F(FrameAssemblerTest, KeyframeOutOfOrderIsHandedOutOnItsLastPiece) {
    // Comparing with an empty Result checks both that no frame came out and that no keyframe was
    // asked for.
    EXPECT_EQ(a.add(piece(1, 2, 3, true), 0), FrameAssembler::Result{});
    EXPECT_EQ(a.add(piece(1, 0, 3, true), 0), FrameAssembler::Result{});
    const auto result = a.add(piece(1, 1, 3, true), 0);
    ASSERT_TRUE(result.frame());
    EXPECT_FALSE(result.needsKeyframe);
    Bytes data;
    for (std::uint16_t i = 0; i < 3; ++i) {
        const auto p = payloadOf(1, i);
        data.insert(data.end(), p.begin(), p.end());
    }
    EXPECT_EQ(*result.frame(), (AssembledFrame{1, true, 1001, data}));
    EXPECT_EQ(result.frames.size(), 1u);
}

// The pieces of one frame of uneven lengths arriving in several orders, with
// repeats: the frame's bytes are the pieces in index order every time.
TEST_F(FrameAssemblerTest, PiecesInAnyArrivalOrderMakeTheSameFrame) {
    const std::vector<Bytes> pieces = {Bytes(1157, 1), Bytes(1157, 2), Bytes(1157, 3), Bytes(40, 4)};
    Bytes expected;
    for (const auto& p : pieces) expected.insert(expected.end(), p.begin(), p.end());
    // Each order ends on a piece not seen before, so the last add completes the frame and its
    // result is the one to check. Orders starting with 3 bring the 40-byte piece first, so the
    // others' offsets cannot be taken from the length of the first arrival.
    const std::vector<std::vector<std::uint16_t>> orders = {
        {0, 1, 2, 3}, {3, 2, 1, 0}, {1, 0, 3, 2}, {0, 0, 2, 1, 1, 3}, {3, 0, 1, 2}, {0, 1, 3, 2}};
    for (const auto& order : orders) {
        FrameAssembler fresh;
        FrameAssembler::Result result;
        for (const auto index : order) {
            const VideoFragmentView view{5, index, 4, true, 77, pieces[index]};
            result = fresh.add(view, 0);
        }
        ASSERT_TRUE(result.frame()) << "order starting " << order.front();
        EXPECT_EQ(result.frame()->data, expected) << "order starting " << order.front();
    }
}

TEST_F(FrameAssemblerTest, ReorderedAndRepeatedFramesComeOutOnceInOrder) {
    // With no wait, frame 3 completing ahead of frame 2 would give up on the gap at once instead
    // of being held.
    a.setGapWaitNanos(100 * ms);
    a.add(piece(1, 0, 2, true), 0);
    a.add(piece(1, 0, 2, true), 0);  // a repeat fills nothing
    EXPECT_EQ(ids(a.add(piece(1, 1, 2, true), 0)), std::vector<std::uint32_t>{1});
    EXPECT_EQ(a.add(piece(1, 1, 2, true), 0), FrameAssembler::Result{});  // already handed out

    EXPECT_EQ(whole(3), FrameAssembler::Result{});
    EXPECT_EQ(whole(4), FrameAssembler::Result{});
    EXPECT_EQ(a.add(piece(3, 0, 2), 0), FrameAssembler::Result{});  // repeat of a ready frame
    a.add(piece(2, 1, 2), 0);
    const auto result = a.add(piece(2, 0, 2), 0);
    EXPECT_EQ(ids(result), (std::vector<std::uint32_t>{2, 3, 4}));
    // When several frames are released together, frame() is the newest of them.
    EXPECT_EQ(result.frame()->frameID, 4u);
    EXPECT_FALSE(result.needsKeyframe);
    EXPECT_EQ(a.skippedFrames(), 0u);
}

TEST_F(FrameAssemblerTest, NothingBeforeTheFirstKeyframe) {
    const auto delta = whole(1);
    EXPECT_FALSE(delta.frame());
    EXPECT_TRUE(delta.needsKeyframe);
    EXPECT_EQ(a.skippedFrames(), 1u);
    EXPECT_EQ(ids(whole(2, true)), std::vector<std::uint32_t>{2});
}

TEST_F(FrameAssemblerTest, GapWithoutWaitGivesUpAtOnce) {
    deliverRun(1, 2);
    // Frame 3 is absent and no wait is set, so the complete frame 4 is thrown away and counted as
    // skipped.
    const auto gap = whole(4);
    EXPECT_FALSE(gap.frame());
    EXPECT_TRUE(gap.needsKeyframe);
    EXPECT_EQ(a.skippedFrames(), 1u);

    // Now waiting for a keyframe: the late frame 3 is thrown away too.
    const auto late = whole(3);
    EXPECT_FALSE(late.frame());
    EXPECT_TRUE(late.needsKeyframe);
    EXPECT_EQ(a.skippedFrames(), 2u);
    EXPECT_EQ(ids(whole(5, true)), std::vector<std::uint32_t>{5});
}

TEST_F(FrameAssemblerTest, GapWaitEndsAtItsDeadline) {
    const std::uint64_t found = 10 * ms;
    // The gap is found at 10 ms, so the deadline is 60 ms: a tick at 59 ms does nothing, one at
    // exactly 60 ms gives up.
    a.setGapWaitNanos(50 * ms);
    deliverRun(1, 1);
    whole(3, false, found);
    EXPECT_EQ(a.tick(found + 49 * ms), FrameAssembler::Result{});

    // A copy carries the whole state, so the same gap can be filled in one assembler and run out
    // in the other.
    FrameAssembler filled = a;  // the missing frame arrives in time
    filled.add(piece(2, 0, 2), found + 49 * ms);
    EXPECT_EQ(ids(filled.add(piece(2, 1, 2), found + 49 * ms)), (std::vector<std::uint32_t>{2, 3}));

    const auto late = a.tick(found + 50 * ms);
    EXPECT_TRUE(late.needsKeyframe);
    EXPECT_FALSE(late.frame());
    EXPECT_EQ(a.skippedFrames(), 1u);
    // The keyframe request is reported once; a later tick does not repeat it.
    EXPECT_EQ(a.tick(found + 60 * ms), FrameAssembler::Result{});
}

TEST_F(FrameAssemblerTest, LaterKeyframeIsJumpedToAtOnce) {
    a.setGapWaitNanos(1000 * ms);
    deliverRun(1, 2);
    a.add(piece(3, 0, 2), 0);
    whole(4);
    const auto jump = whole(5, true);
    EXPECT_EQ(ids(jump), std::vector<std::uint32_t>{5});
    EXPECT_FALSE(jump.needsKeyframe);
    // Only the complete frame 4 counts as skipped; the partly received frame 3 does not.
    EXPECT_EQ(a.skippedFrames(), 1u);
    // Frame 3 was forgotten: its last piece completes nothing and nothing asks for it.
    EXPECT_EQ(a.add(piece(3, 1, 2), 0), FrameAssembler::Result{});
    EXPECT_TRUE(a.missing(100 * ms, 0, 0).empty());
    EXPECT_EQ(ids(whole(6)), std::vector<std::uint32_t>{6});
}

TEST_F(FrameAssemblerTest, FragmentsThatDoNotFitTheFrameAreDropped) {
    a.add(piece(1, 0, 2, true), 0);
    // The count from the first fragment stands, and the misfit leaves the pieces already held
    // intact, so the right piece still completes the frame below.
    EXPECT_EQ(a.add(piece(1, 1, 3, true), 0), FrameAssembler::Result{});  // another count
    EXPECT_EQ(a.add(piece(1, 2, 2, true), 0), FrameAssembler::Result{});  // index past the count
    EXPECT_EQ(ids(a.add(piece(1, 1, 2, true), 0)), std::vector<std::uint32_t>{1});

    // A lone bad fragment leaves no entry behind to ask for.
    EXPECT_EQ(a.add(piece(7, 4, 4), 0), FrameAssembler::Result{});
    EXPECT_EQ(a.add(piece(8, 0, 0), 0), FrameAssembler::Result{});
    EXPECT_TRUE(a.missing(100 * ms, 0, 0).empty());
}

struct PruneCase {
    std::vector<std::uint32_t> older;
    std::uint32_t newest;
    std::vector<std::uint32_t> kept;
};

TEST_F(FrameAssemblerTest, PruningKeepsTheWindowBehindTheNewestFragment) {
    const PruneCase cases[] = {
        {{2, 3, 4, 5, 6, 7, 8}, 100, {2, 3, 4, 5, 6, 7, 8, 100}},         // 8 pending: not above the threshold
        {{2, 3, 4, 5, 6, 7, 39, 40}, 100, {40, 100}},                      // 9 pending: only 100 - 60 and later
        {{2, 3, 4, 5, 6, 7, 8, 9}, 60, {2, 3, 4, 5, 6, 7, 8, 9, 60}},     // IDs up to 60 are never pruned
    };
    for (const auto& c : cases) {
        FrameAssembler assembler;
        assembler.add(piece(1, 0, 1, true), 0);
        // One piece of two keeps each frame pending, so missing shows which ones survived pruning.
        for (const auto id : c.older) assembler.add(piece(id, 0, 2), 0);
        assembler.add(piece(c.newest, 0, 2), 0);
        // The span to the newest frame is too wide for whole-frame requests, so
        // only the pending frames are listed.
        auto listed = ids(assembler.missing(1000 * ms, 0, 0));
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, c.kept) << "newest " << c.newest;
    }
}

TEST_F(FrameAssemblerTest, PieceRequestsAreQuietSpacedAndLimited) {
    // The last piece came at 0, so requests may start at 10 ms and then follow every 20 ms: 10, 30
    // and 50.
    const std::uint64_t retry = 20 * ms, quiet = 10 * ms;
    a.add(piece(1, 0, 4, true), 0);
    a.add(piece(1, 2, 4, true), 0);
    EXPECT_TRUE(a.missing(5 * ms, retry, quiet).empty());  // pieces may still be on the way
    const std::vector<FrameAssembler::Missing> first{{1, {1, 3}}};
    EXPECT_EQ(a.missing(10 * ms, retry, quiet), first);
    EXPECT_TRUE(a.missing(29 * ms, retry, quiet).empty());
    EXPECT_EQ(a.missing(30 * ms, retry, quiet), first);
    EXPECT_EQ(a.missing(50 * ms, retry, quiet), first);
    EXPECT_TRUE(a.missing(500 * ms, retry, quiet).empty());  // never a fourth time

    // Used-up requests do not close the frame to late pieces. Recovery is counted once, on
    // completion, although two pieces had been asked for.
    a.add(piece(1, 3, 4, true), 600 * ms);
    EXPECT_EQ(a.recoveredFrames(), 0u);
    EXPECT_EQ(ids(a.add(piece(1, 1, 4, true), 600 * ms)), std::vector<std::uint32_t>{1});
    EXPECT_EQ(a.recoveredFrames(), 1u);
}

TEST_F(FrameAssemblerTest, ManyMissingPiecesAskForTheWholeFrame) {
    a.add(piece(1, 0, 256, true), 0);  // 255 missing: listed
    a.add(piece(2, 0, 301), 0);        // 300 missing: the whole frame
    // Zero retry and quiet times let requests go out at once. An entry with no indices stands for
    // the whole frame.
    const auto entries = a.missing(0, 0, 0);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].indices.size(), 255u);
    EXPECT_EQ(entries[0].indices.front(), 1);
    EXPECT_EQ(entries[0].indices.back(), 255);
    EXPECT_EQ(entries[1], (FrameAssembler::Missing{2, {}}));
}

TEST_F(FrameAssemblerTest, WholeFrameRequestsForFramesOfWhichNothingArrived) {
    const std::uint64_t retry = 20 * ms;
    a.setGapWaitNanos(1000 * ms);
    deliverRun(1, 10);
    a.add(piece(12, 0, 2), 0);
    // The pending frame comes first with its missing piece, then frame 11, of which nothing
    // arrived. Both share the limit of three requests, made at 0, 20 and 40 ms.
    const std::vector<FrameAssembler::Missing> both{{12, {1}}, {11, {}}};
    EXPECT_EQ(a.missing(0, retry, 0), both);
    EXPECT_TRUE(a.missing(19 * ms, retry, 0).empty());
    EXPECT_EQ(a.missing(20 * ms, retry, 0), both);
    EXPECT_EQ(a.missing(40 * ms, retry, 0), both);
    EXPECT_TRUE(a.missing(60 * ms, retry, 0).empty());

    // Frame 12 still lacks piece 1, so it is not released along with frame 11.
    EXPECT_EQ(ids(whole(11, false, 70 * ms)), std::vector<std::uint32_t>{11});
    EXPECT_EQ(a.recoveredFrames(), 1u);

    // Too wide a gap: only the pending frame's pieces.
    FrameAssembler wide;
    wide.add(piece(1, 0, 1, true), 0);
    wide.add(piece(31, 0, 2), 0);
    EXPECT_EQ(wide.missing(0, retry, 0), (std::vector<FrameAssembler::Missing>{{31, {1}}}));
    FrameAssembler nearly;
    nearly.add(piece(1, 0, 1, true), 0);
    nearly.add(piece(30, 0, 2), 0);
    // From delivered frame 1 to 30 is a span of 29, still narrow enough: one entry for frame 30's
    // piece and 28 for frames 2 to 29. At 31 the span is 30 and the absent frames are left out.
    EXPECT_EQ(nearly.missing(0, retry, 0).size(), 1u + 28u);
}

TEST_F(FrameAssemblerTest, NoWholeFrameRequestsWhileWaitingForAKeyframe) {
    a.add(piece(3, 0, 2), 0);
    a.add(piece(5, 0, 2), 0);
    // Frame 4 is absent too but is not listed, as no keyframe has been handed out yet.
    EXPECT_EQ(ids(a.missing(0, 0, 0)), (std::vector<std::uint32_t>{3, 5}));
}

TEST_F(FrameAssemblerTest, ResetWaitsForAKeyframeAndKeepsTheCounters) {
    a.setGapWaitNanos(30 * ms);
    deliverRun(1, 3);
    whole(5);
    // The 30 ms wait for frame 4 has run out by now, so the held frame 5 is skipped and the
    // counter has a value for reset to preserve.
    a.tick(100 * ms);
    ASSERT_EQ(a.skippedFrames(), 1u);
    a.reset();
    EXPECT_EQ(a.skippedFrames(), 1u);
    EXPECT_EQ(a.gapWaitNanos(), 30 * ms);
    // Earlier IDs are accepted again, but only from a keyframe on.
    EXPECT_TRUE(whole(2).needsKeyframe);
    EXPECT_EQ(ids(whole(1, true)), std::vector<std::uint32_t>{1});
}

}  // namespace
}  // namespace ostrel
