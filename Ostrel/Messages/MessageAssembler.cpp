/*
 * Sorts message pieces into slots by index and joins them once the last gap closes. A message
 * lives in pending_ until then; afterwards only its ID is kept, in completed_. receive wraps add
 * and settles the acknowledgement. Both stores are bounded and drop old records when full.
 */
#include "Ostrel/Messages/MessageAssembler.hpp"

#include <algorithm>

namespace ostrel {

bool MessageAssembler::hasCompleted(std::uint16_t messageID) const {
    return std::find(completed_.begin(), completed_.end(), messageID) != completed_.end();
}

std::optional<Bytes> MessageAssembler::add(const MessageFragment& fragment) {
    if (fragment.count == 0 || fragment.index >= fragment.count) return std::nullopt;
    if (fragment.payload.size() > MessageFragment::maxPayload) return std::nullopt;
    if (hasCompleted(fragment.messageID)) return std::nullopt;

    auto found = pending_.find(fragment.messageID);
    // Built outside the map, so a message of one piece completes without entering pending_ or
    // evicting another.
    Pending fresh;
    Pending* message = nullptr;
    if (found != pending_.end()) {
        if (found->second.slots.size() != fragment.count) return std::nullopt;
        message = &found->second;
    } else {
        fresh.slots.resize(fragment.count);
        message = &fresh;
    }

    auto& slot = message->slots[fragment.index];
    // A repeated piece is not counted again; otherwise filled could reach the slot count with a
    // slot still empty, and the joining below dereferences every slot.
    if (!slot) ++message->filled;
    slot = fragment.payload;
    message->lastTouch = ++touches_;

    if (message->filled < message->slots.size()) {
        if (found == pending_.end()) pending_.emplace(fragment.messageID, std::move(fresh));
        // The piece just added carries the highest touch, so its own message is not the one
        // evicted.
        if (pending_.size() > maxPending) evictStalest();
        return std::nullopt;
    }

    std::size_t total = 0;
    for (const auto& piece : message->slots) total += piece->size();
    Bytes whole;
    whole.reserve(total);
    for (const auto& piece : message->slots) whole.insert(whole.end(), piece->begin(), piece->end());

    if (found != pending_.end()) pending_.erase(found);
    completed_.push_back(fragment.messageID);
    if (completed_.size() > maxCompleted) completed_.pop_front();
    return whole;
}

void MessageAssembler::evictStalest() {
    auto stalest = std::min_element(pending_.begin(), pending_.end(), [](const auto& a, const auto& b) {
        return a.second.lastTouch < b.second.lastTouch;
    });
    pending_.erase(stalest);
}

MessageAssembler::Receipt MessageAssembler::receive(const MessageFragment& fragment) {
    // Must come before add, which returns nothing both for a repeat and for an incomplete message.
    if (hasCompleted(fragment.messageID)) return {true, std::nullopt};
    auto whole = add(fragment);
    const bool completed = whole.has_value();
    return {completed, std::move(whole)};
}

}  // namespace ostrel
