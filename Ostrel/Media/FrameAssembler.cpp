/*
 * Rebuilds video frames from fragments and hands them out in order. Fragments gather in pending_;
 * a completed frame moves to ready_, and release() then decides whether it can go out, must wait
 * for an earlier one, or is dropped. lastDelivered_ is the line behind which fragments are
 * ignored, and waitingForKeyframe_ holds delivery back until a keyframe is whole. missing() reads
 * the same maps to work out what to request again and counts its own requests, so calling it
 * changes state.
 */
#include "Ostrel/Media/FrameAssembler.hpp"

#include <algorithm>
#include <cstdint>

namespace ostrel {

namespace {

constexpr std::size_t reserveLimit = std::size_t{1} << 20;

// Time since `then`; a clock that stepped back counts as no time passed.
std::uint64_t since(std::uint64_t then, std::uint64_t now) { return now > then ? now - then : 0; }

}  // namespace

FrameAssembler::Result::Result(std::optional<AssembledFrame> frame, bool needsKeyframe)
    : needsKeyframe(needsKeyframe) {
    if (frame) frames.push_back(std::move(*frame));
}

// Forgetting the last delivered ID lets a stream with lower IDs start over. The skipped and
// recovered totals and the gap wait setting survive.
void FrameAssembler::reset() {
    pending_.clear();
    ready_.clear();
    wholeNacks_.clear();
    lastDelivered_.reset();
    gapSince_.reset();
    waitingForKeyframe_ = true;
}

FrameAssembler::Result FrameAssembler::add(const VideoFragment& fragment, std::uint64_t now) {
    return add(VideoFragmentView{fragment.frameID, fragment.index, fragment.count, fragment.isKeyframe,
                                 fragment.captureTimeNanos, fragment.payload},
               now);
}

FrameAssembler::Result FrameAssembler::add(const VideoFragmentView& fragment, std::uint64_t now) {
    const std::uint32_t id = fragment.frameID;
    // Late or repeated fragments of a frame already handed out or already whole must not open a
    // new entry, which would then be requested again as incomplete.
    if ((lastDelivered_ && id <= *lastDelivered_) || ready_.contains(id)) return {};

    auto it = pending_.find(id);
    if (it == pending_.end()) {
        // A fragment that cannot belong to any frame starts no entry.
        if (fragment.index >= fragment.count) return {};
        Partial partial;
        partial.fragments.resize(fragment.count);
        // Every piece but the last is as long as the longest: room for all, up
        // to a bound, so that a stray first piece claiming a huge frame costs
        // no more than its slots do; a larger frame grows the block a few times.
        partial.block.reserve(std::min(static_cast<std::size_t>(fragment.count) * fragment.payload.size(), reserveLimit));
        partial.isKeyframe = fragment.isKeyframe;
        partial.captureTimeNanos = fragment.captureTimeNanos;
        it = pending_.emplace(id, std::move(partial)).first;
    }
    Partial& partial = it->second;
    // The first fragment fixed the count and the number of slots; one that disagrees is ignored.
    if (fragment.count != partial.fragments.size() || fragment.index >= partial.fragments.size()) return {};

    auto& slot = partial.fragments[fragment.index];
    if (!slot.present) {
        // The block's offsets are 32-bit: a frame above 4 GB cannot come from
        // 65535 datagrams, so such a piece is malformed.
        if (partial.block.size() + fragment.payload.size() > UINT32_MAX) return {};
        // The block equals the frame only if each piece starts where its predecessor ended. For
        // arrivals 0, 2, 1, piece 2 finds slot 1 empty, gets SIZE_MAX as its expected offset and
        // clears inOrder, so the frame is later copied together by index.
        std::size_t expected = 0;
        if (fragment.index > 0) {
            const auto& before = partial.fragments[fragment.index - 1];
            expected = before.present ? std::size_t{before.offset} + before.length : SIZE_MAX;
        }
        if (expected != partial.block.size()) partial.inOrder = false;
        slot = {static_cast<std::uint32_t>(partial.block.size()), static_cast<std::uint32_t>(fragment.payload.size()), true};
        partial.block.insert(partial.block.end(), fragment.payload.begin(), fragment.payload.end());
        ++partial.received;
    }
    // A duplicate piece counts as activity too and restarts the quiet time that missing() waits
    // for.
    partial.lastSeen = now;

    if (partial.received < partial.fragments.size()) {
        prune(id);
        return {};
    }

    const auto whole = wholeNacks_.find(id);
    // Counts any completed frame that was asked for, even if the absent piece was merely late.
    if (partial.nacks > 0 || whole != wholeNacks_.end()) ++recoveredFrames_;
    if (whole != wholeNacks_.end()) wholeNacks_.erase(whole);

    AssembledFrame frame{id, partial.isKeyframe, partial.captureTimeNanos, {}};
    if (partial.inOrder) {
        frame.data = std::move(partial.block);
    } else {
        frame.data.reserve(partial.block.size());
        for (const auto& piece : partial.fragments) {
            const auto start = partial.block.begin() + piece.offset;
            frame.data.insert(frame.data.end(), start, start + piece.length);
        }
    }
    // `partial` refers into this entry, so its data has to be taken out before the erase.
    pending_.erase(it);
    ready_.emplace(id, std::move(frame));
    return release(now);
}

FrameAssembler::Result FrameAssembler::tick(std::uint64_t now) { return release(now); }

void FrameAssembler::prune(std::uint32_t newestID) {
    // With 9 or more frames pending and a fragment of frame 200 just in, those below 140 go. The
    // first test also keeps the subtraction from wrapping.
    if (newestID <= window || pending_.size() <= pruneAbovePending) return;
    pending_.erase(pending_.begin(), pending_.lower_bound(newestID - window));
}

std::optional<std::uint32_t> FrameAssembler::smallestReadyKeyframe() const {
    const auto key = std::find_if(ready_.begin(), ready_.end(), [](const auto& entry) { return entry.second.isKeyframe; });
    if (key == ready_.end()) return std::nullopt;
    return key->first;
}

// The frame must be in ready_, as its node is used unchecked. Whatever is pending or requested up
// to this ID is forgotten, since it could no longer be delivered in order.
void FrameAssembler::deliver(std::uint32_t frameID, std::vector<AssembledFrame>& into) {
    auto node = ready_.extract(frameID);
    into.push_back(std::move(node.mapped()));
    lastDelivered_ = frameID;
    waitingForKeyframe_ = false;
    gapSince_.reset();
    pending_.erase(pending_.begin(), pending_.upper_bound(frameID));
    wholeNacks_.erase(wholeNacks_.begin(), wholeNacks_.upper_bound(frameID));
}

void FrameAssembler::jumpTo(std::uint32_t keyframeID, std::vector<AssembledFrame>& into) {
    const auto key = ready_.find(keyframeID);
    // Counts whole frames thrown away; incomplete ones and those never seen are not included.
    skippedFrames_ += static_cast<std::size_t>(std::distance(ready_.begin(), key));
    ready_.erase(ready_.begin(), key);
    // deliver() forgets the pending frames at or below the keyframe.
    deliver(keyframeID, into);
}

// Loops because one arrival can free several frames: if 11 completes after 10 was delivered while
// 12 and 13 are ready, all three go out in one result.
FrameAssembler::Result FrameAssembler::release(std::uint64_t now) {
    Result result;
    for (;;) {
        if (!waitingForKeyframe_ && !lastDelivered_) waitingForKeyframe_ = true;

        if (!waitingForKeyframe_) {
            // Widened so that a last frame of 0xFFFFFFFF has no successor.
            const std::uint64_t next = std::uint64_t{*lastDelivered_} + 1;
            if (next <= UINT32_MAX && ready_.contains(static_cast<std::uint32_t>(next))) {
                deliver(static_cast<std::uint32_t>(next), result.frames);
                continue;
            }
            if (ready_.empty()) {
                gapSince_.reset();
                break;
            }
            // A ready keyframe ends the gap at once, without the gap wait. After 10, with 12,
            // keyframe 13 and 14 ready, 12 is skipped, 13 and 14 go out and 11 is given up.
            if (const auto key = smallestReadyKeyframe()) {
                jumpTo(*key, result.frames);
                continue;
            }
            // The wait runs from the first call that found whole frames stuck behind the gap;
            // later calls keep that start.
            if (!gapSince_) gapSince_ = now;
            if (gapWaitNanos_ == 0 || since(*gapSince_, now) >= gapWaitNanos_) {
                skippedFrames_ += ready_.size();
                ready_.clear();
                waitingForKeyframe_ = true;
                gapSince_.reset();
                result.needsKeyframe = true;
            }
            break;
        }

        if (const auto key = smallestReadyKeyframe()) {
            jumpTo(*key, result.frames);
            continue;
        }
        // Whole frames without a keyframe are dropped while waiting, and each such drop asks for a
        // keyframe again. Incomplete frames stay pending, so a keyframe still arriving is not
        // lost.
        if (!ready_.empty()) {
            skippedFrames_ += ready_.size();
            ready_.clear();
            result.needsKeyframe = true;
        }
        break;
    }
    return result;
}

std::vector<FrameAssembler::Missing> FrameAssembler::missing(std::uint64_t now, std::uint64_t retryNanos,
                                                             std::uint64_t quietNanos) {
    std::vector<Missing> out;
    for (auto& [id, partial] : pending_) {
        if (lastDelivered_ && id <= *lastDelivered_) continue;
        // Pieces of this frame may still be on their way, so it is left alone until it has been
        // quiet long enough.
        if (since(partial.lastSeen, now) < quietNanos) continue;
        if (partial.nacks >= maxRequests) continue;
        if (partial.nacks > 0 && since(partial.lastNack, now) < retryNanos) continue;
        std::vector<std::uint16_t> indices;
        for (std::size_t i = 0; i < partial.fragments.size(); ++i) {
            if (!partial.fragments[i].present) indices.push_back(static_cast<std::uint16_t>(i));
        }
        if (indices.empty()) continue;
        ++partial.nacks;
        partial.lastNack = now;
        if (indices.size() >= wholeFrameIndices) indices.clear();
        out.push_back({id, std::move(indices)});
    }

    // Whole-frame requests need a delivered frame to measure the gap from; while a keyframe is
    // awaited, just the requests for incomplete frames go out.
    if (waitingForKeyframe_ || !lastDelivered_) return out;
    const std::uint64_t last = *lastDelivered_;
    std::uint64_t newest = 0;
    if (!pending_.empty()) newest = pending_.rbegin()->first;
    if (!ready_.empty()) newest = std::max<std::uint64_t>(newest, ready_.rbegin()->first);
    // With 100 delivered last, a newest frame of 129 allows requests for the absent ones from 101
    // to 128; at 130 the span reaches 30 and none are made.
    if (last + 1 >= newest || newest - last >= wholeFrameSpan) return out;
    for (std::uint64_t wide = last + 1; wide < newest; ++wide) {
        const auto id = static_cast<std::uint32_t>(wide);
        // Once a first piece arrives, the frame is handled by the loop above, with a request count
        // of its own that starts at 0.
        if (pending_.contains(id) || ready_.contains(id)) continue;
        const auto asked = wholeNacks_.find(id);
        if (asked != wholeNacks_.end() &&
            (asked->second.count >= maxRequests || since(asked->second.at, now) < retryNanos)) {
            continue;
        }
        auto& entry = wholeNacks_[id];
        entry = {entry.count + 1, now};
        out.push_back({id, {}});
    }
    return out;
}

}  // namespace ostrel
