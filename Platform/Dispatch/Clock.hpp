#pragma once

#include <atomic>
#include <mutex>

namespace platform {

// The two clocks the host reads: wall time (seconds since 1970, what the host
// calls the current date) and uptime (monotonic seconds, for anything that only
// measures elapsed time, so a wall-clock step cannot stall it).
class Clock {
public:
    virtual ~Clock() = default;
    virtual double wallNow() const = 0;
    virtual double uptimeNow() const = 0;
};

class SystemClock final : public Clock {
public:
    double wallNow() const override;
    double uptimeNow() const override;
};

// The process's real clock.
Clock& systemClock();

// A clock that moves only when told; for tests. Safe to read from any thread.
class ManualClock final : public Clock {
public:
    explicit ManualClock(double wall = 1'800'000'000.0, double uptime = 1000.0) : wall_(wall), uptime_(uptime) {}

    double wallNow() const override { return wall_.load(); }
    double uptimeNow() const override { return uptime_.load(); }

    // Moves both clocks forward by the same amount.
    void advance(double seconds) {
        std::lock_guard lock(mutex_);
        wall_ = wall_.load() + seconds;
        uptime_ = uptime_.load() + seconds;
    }
    // Steps the wall clock alone (as a user changing the date would).
    void setWall(double wall) { wall_ = wall; }
    void setUptime(double uptime) { uptime_ = uptime; }

private:
    std::mutex mutex_;
    std::atomic<double> wall_;
    std::atomic<double> uptime_;
};

}  // namespace platform
