#include "Ostrel/Media/SendBudget.hpp"

#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

// A rate that is not a number would poison the balance for good; it counts as
// the smallest rate.
double fillRate(double kbps) { return (std::isfinite(kbps) ? std::max(kbps, 1.0) : 1.0) * 125; }

}  // namespace

SendBudget::SendBudget(double kbps, double now)
    : bytesPerSecond_(fillRate(kbps)), balance_(0.25 * bytesPerSecond_), last_(now) {}

void SendBudget::refill(double now) {
    // Time never runs backwards in the bucket: an earlier `now` changes nothing.
    if (now > last_) {
        balance_ = std::min(balance_ + (now - last_) * bytesPerSecond_, 0.25 * bytesPerSecond_);
        last_ = now;
    }
}

void SendBudget::setRate(double kbps, double now) {
    refill(now);
    bytesPerSecond_ = fillRate(kbps);
    balance_ = std::clamp(balance_, -bytesPerSecond_, 0.25 * bytesPerSecond_);
}

bool SendBudget::allowsFrame(double now) {
    refill(now);
    return balance_ > 0;
}

double SendBudget::delayUntilAllowed(double now) {
    refill(now);
    if (balance_ > 0) {
        return 0;
    }
    return 0.001 - balance_ / bytesPerSecond_;
}

void SendBudget::spent(double bytes, double now) {
    refill(now);
    balance_ = std::max(balance_ - (bytes > 0 ? bytes : 0.0), -bytesPerSecond_);
}

}  // namespace ostrel
