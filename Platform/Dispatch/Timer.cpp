/*
 * Runs a handler once or periodically by keeping one piece of delayed work posted at a time:
 * start() posts the first and each fire() posts the next. The posted closure holds the timer,
 * which keeps it alive between fires.
 */
#include "Platform/Dispatch/Dispatch.hpp"

namespace platform {

Timer::Timer(Executor& executor, double period, Task handler)
    : executor_(executor), period_(period), handler_(std::move(handler)) {}

std::shared_ptr<Timer> Timer::start(Executor& executor, double delay, double period, Task handler) {
    std::shared_ptr<Timer> timer(new Timer(executor, period, std::move(handler)));
    timer->schedule(executor.clock().uptimeNow() + delay);
    return timer;
}

void Timer::schedule(double deadline) {
    auto self = shared_from_this();
    const double wait = deadline - executor_.clock().uptimeNow();
    auto pending = executor_.postAfter(wait, [self, deadline] { self->fire(deadline); });
    std::lock_guard lock(pendingLock_);
    pending_ = std::move(pending);
}

void Timer::fire(double deadline) {
    if (cancelled_) return;
    handler_();
    if (cancelled_ || period_ <= 0) return;
    // Keep the phase; a handler that overran by whole periods skips them
    // rather than firing a burst.
    double next = deadline + period_;
    // With deadline 10, period 1 and a handler that ends at 13.5, next moves from 11 to 13, which
    // is already due and fires at once.
    const double now = executor_.clock().uptimeNow();
    while (next <= now - period_) next += period_;
    schedule(next);
}

void Timer::cancel() {
    cancelled_ = true;
    std::shared_ptr<Scheduled> pending;
    {
        std::lock_guard lock(pendingLock_);
        pending = std::move(pending_);
    }
    if (pending) pending->cancel();
}

}  // namespace platform
