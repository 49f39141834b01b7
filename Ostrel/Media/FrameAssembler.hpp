#pragma once

#include "Ostrel/Wire/Bytes.hpp"
#include "Ostrel/Wire/VideoFragment.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace ostrel {

// A whole frame put together from its video fragments.
struct AssembledFrame {
    std::uint32_t frameID = 0;
    bool isKeyframe = false;
    std::uint64_t captureTimeNanos = 0;  // the host's capture time
    Bytes data;                          // the frame's byte form (see EncodedFrame)

    friend bool operator==(const AssembledFrame&, const AssembledFrame&) = default;
};

// The receiving end of the video stream: collects fragments, hands out whole
// frames strictly in frame order from a keyframe on, jumps to a later keyframe or
// gives up on a gap, and says which pieces and whole frames to ask for again.
// Owns no thread or timer: the caller passes `now` (nanoseconds) and serialises
// the calls. Frame IDs compare as plain unsigned numbers, without wrap-around.
class FrameAssembler {
public:
    static constexpr std::uint32_t window = 60;            // frames behind the newest fragment a partial may lie
    static constexpr std::size_t pruneAbovePending = 8;    // pruning starts with more pending frames than this
    static constexpr std::uint32_t maxRequests = 3;        // per partial or missing frame
    static constexpr std::size_t wholeFrameIndices = 256;  // this many missing pieces ask for the whole frame
    static constexpr std::uint32_t wholeFrameSpan = 30;    // no whole-frame requests across a wider gap

    class Result {
    public:
        Result() = default;
        // `frame` alone: a result holding that one frame, or none.
        Result(std::optional<AssembledFrame> frame, bool needsKeyframe);
        Result(std::vector<AssembledFrame> frames, bool needsKeyframe)
            : needsKeyframe(needsKeyframe), frames(std::move(frames)) {}

        // The newest frame handed out by the call: the last of `frames`, kept once.
        const AssembledFrame* frame() const { return frames.empty() ? nullptr : &frames.back(); }

        bool needsKeyframe = false;
        std::vector<AssembledFrame> frames;  // oldest first

        friend bool operator==(const Result&, const Result&) = default;
    };

    // One loss report: the frame and its missing indices; no indices asks for the
    // whole frame.
    struct Missing {
        std::uint32_t frameID = 0;
        std::vector<std::uint16_t> indices;
        friend bool operator==(const Missing&, const Missing&) = default;
    };

    FrameAssembler() = default;

    void reset();
    Result add(const VideoFragmentView& fragment, std::uint64_t now);
    Result add(const VideoFragment& fragment, std::uint64_t now);
    // Called regularly so that a gap wait can end without new fragments.
    Result tick(std::uint64_t now);
    std::vector<Missing> missing(std::uint64_t now, std::uint64_t retryNanos, std::uint64_t quietNanos);

    std::size_t skippedFrames() const { return skippedFrames_; }
    std::size_t recoveredFrames() const { return recoveredFrames_; }
    std::uint64_t gapWaitNanos() const { return gapWaitNanos_; }
    void setGapWaitNanos(std::uint64_t nanos) { gapWaitNanos_ = nanos; }

private:
    // Where a received piece lies in its frame's block.
    struct Slot {
        std::uint32_t offset = 0;
        std::uint32_t length = 0;
        bool present = false;
    };
    struct Partial {
        // The pieces in arrival order in one block, sized for the whole frame on
        // the first piece, so that a frame costs one allocation, not one a piece.
        Bytes block;
        std::vector<Slot> fragments;  // one slot per index
        bool inOrder = true;          // the block already holds the frame
        std::size_t received = 0;
        bool isKeyframe = false;
        std::uint64_t captureTimeNanos = 0;
        std::uint64_t lastSeen = 0;
        std::uint32_t nacks = 0;
        std::uint64_t lastNack = 0;
    };
    struct WholeNack {
        std::uint32_t count = 0;
        std::uint64_t at = 0;
    };

    Result release(std::uint64_t now);
    void deliver(std::uint32_t frameID, std::vector<AssembledFrame>& into);
    // Throws away the ready frames below the keyframe and hands it out.
    void jumpTo(std::uint32_t keyframeID, std::vector<AssembledFrame>& into);
    std::optional<std::uint32_t> smallestReadyKeyframe() const;
    void prune(std::uint32_t newestID);

    std::map<std::uint32_t, Partial> pending_;
    std::map<std::uint32_t, AssembledFrame> ready_;
    std::map<std::uint32_t, WholeNack> wholeNacks_;
    std::optional<std::uint32_t> lastDelivered_;
    bool waitingForKeyframe_ = true;
    std::optional<std::uint64_t> gapSince_;
    std::size_t skippedFrames_ = 0;
    std::size_t recoveredFrames_ = 0;
    std::uint64_t gapWaitNanos_ = 0;
};

}  // namespace ostrel
