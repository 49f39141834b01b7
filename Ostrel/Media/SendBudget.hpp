#pragma once

namespace ostrel {

// The token bucket that paces a session's video. It fills at the target rate and
// holds at most a quarter second's worth, so a quiet spell lets no burst through;
// it may run one second into debt, so a large keyframe goes out whole and later
// frames wait. Times are the caller's `now` in seconds; the caller serialises calls.
class SendBudget {
public:
    SendBudget(double kbps, double now);

    void setRate(double kbps, double now);
    bool allowsFrame(double now);
    // Seconds until a frame may start: 0 while the balance is positive.
    double delayUntilAllowed(double now);
    void spent(double bytes, double now);

    double bytesPerSecond() const { return bytesPerSecond_; }
    double balance() const { return balance_; }
    double last() const { return last_; }

private:
    void refill(double now);

    double bytesPerSecond_;
    double balance_;
    double last_;
};

}  // namespace ostrel
