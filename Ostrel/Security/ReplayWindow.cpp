#include "Ostrel/Security/ReplayWindow.hpp"

namespace ostrel {

bool ReplayWindow::mayAccept(std::uint64_t c) const {
    if (!sawAny_ || c > highest_) return true;
    if (highest_ - c >= size) return false;
    return !isSet(c);
}

void ReplayWindow::record(std::uint64_t c) {
    if (!sawAny_) {
        sawAny_ = true;
        highest_ = c;
    } else if (c > highest_) {
        if (c - highest_ < size) {
            // The counters skipped over take bit positions that older counters
            // held; forget those.
            for (std::uint64_t skipped = highest_ + 1; skipped < c; ++skipped) clear(skipped);
        } else {
            bits_.fill(0);
        }
        highest_ = c;
    }
    set(c);
}

}  // namespace ostrel
