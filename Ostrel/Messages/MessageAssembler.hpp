#pragma once

#include "Ostrel/Wire/Bytes.hpp"
#include "Ostrel/Wire/MessageFragment.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

namespace ostrel {

// Joins the pieces of host messages that arrive in any order, repeated, or as
// whole repeated messages. Used from one thread.
class MessageAssembler {
public:
    static constexpr std::size_t maxPending = 8;
    static constexpr std::size_t maxCompleted = 32;

    // Whether the message was among the last 32 completed here.
    bool hasCompleted(std::uint16_t messageID) const;

    // The whole message when this piece completes it, otherwise nothing.
    std::optional<Bytes> add(const MessageFragment& fragment);

    // What one received piece asks of its receiver: an acknowledgement when it
    // repeats a completed message or completes one (then with the whole
    // message, which only the completing piece hands over).
    struct Receipt {
        bool acknowledge = false;
        std::optional<Bytes> whole;
    };
    Receipt receive(const MessageFragment& fragment);

    std::size_t pendingCount() const { return pending_.size(); }
    bool isPending(std::uint16_t messageID) const { return pending_.contains(messageID); }

private:
    struct Pending {
        std::vector<std::optional<Bytes>> slots;
        std::size_t filled = 0;
        std::uint64_t lastTouch = 0;
    };

    void evictStalest();

    // Keyed by message ID; eviction goes by last touch, since IDs wrap and the
    // lowest ID can be the newest message.
    std::map<std::uint16_t, Pending> pending_;
    std::deque<std::uint16_t> completed_;
    std::uint64_t touches_ = 0;
};

}  // namespace ostrel
