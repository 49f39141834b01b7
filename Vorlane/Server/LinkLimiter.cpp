#include "Vorlane/Server/LinkLimiter.hpp"

#include <algorithm>

namespace vorlane {

LinkLimiter::LinkLimiter(std::int64_t kbps, std::int64_t queueMilliseconds, const platform::Clock& clock)
    : clock_(clock),
      bytesPerSecond_(static_cast<double>(kbps) * 125.0),
      capacity_(bytesPerSecond_ * static_cast<double>(queueMilliseconds) / 1000.0),
      tokens_(capacity_),
      last_(clock.uptimeNow()) {}

bool LinkLimiter::allows(std::size_t bytes) {
    std::lock_guard guard(lock_);
    const double now = clock_.uptimeNow();
    // A clock read on another thread may lag the last one by a hair; never
    // count that as negative time.
    const double elapsed = std::max(0.0, now - last_);
    tokens_ = std::min(tokens_ + elapsed * bytesPerSecond_, capacity_);
    last_ = std::max(last_, now);
    const auto needed = static_cast<double>(bytes);
    if (tokens_ >= needed) {
        tokens_ -= needed;
        return true;
    }
    ++dropped_;
    return false;
}

std::int64_t LinkLimiter::dropped() const {
    std::lock_guard guard(lock_);
    return dropped_;
}

}  // namespace vorlane
