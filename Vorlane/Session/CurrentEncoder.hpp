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
        std::lock_guard guard(encoderLock_);
        return encoder_;
    }
    // Puts `next` in and hands back the one it replaces, to be let go outside.
    std::shared_ptr<HEVCEncoder> exchange(std::shared_ptr<HEVCEncoder> next) {
        std::lock_guard guard(encoderLock_);
        return std::exchange(encoder_, std::move(next));
    }

private:
    // Guards encoder_: the steps swap it on the task threads while the pacer
    // queue and the rate adaptation read it.
    mutable std::mutex encoderLock_;
    std::shared_ptr<HEVCEncoder> encoder_;
};

}  // namespace vorlane
