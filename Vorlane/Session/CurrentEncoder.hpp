#pragma once

// The encoder a session streams through now, shared by the session (which
// swaps it at each shape) and its send path (which feeds it). Whoever needs it
// copies it out and uses the copy outside the lock.

#include "Vorlane/Screen/HEVCEncoder.hpp"

#include <memory>
#include <mutex>
#include <utility>

namespace vorlane {

class CurrentEncoder {
public:
    std::shared_ptr<HEVCEncoder> get() const {
        std::lock_guard guard(stateLock);
        return encoder_;
    }
    // Puts `next` in and hands back the one it replaces, to be let go outside.
    std::shared_ptr<HEVCEncoder> exchange(std::shared_ptr<HEVCEncoder> next) {
        std::lock_guard guard(stateLock);
        return std::exchange(encoder_, std::move(next));
    }

private:
    mutable std::mutex stateLock;
    std::shared_ptr<HEVCEncoder> encoder_;
};

}  // namespace vorlane
