#pragma once

// Executors, timers and the main loop. The host posts all its work through
// these interfaces; production runs them on an event loop and thread pools,
// tests on a virtual-time scheduler that runs everything on the test's thread.

#include "Platform/Dispatch/Clock.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

using Task = std::function<void()>;

// A handle to work scheduled for later; cancel() is safe from any thread and
// makes the work not run if it has not started.
class Scheduled {
public:
    Scheduled() = default;
    // `onCancel` runs once, on the first cancel(), so an executor can drop the
    // work (and what it holds) at once instead of at its deadline.
    explicit Scheduled(Task onCancel) : onCancel_(std::move(onCancel)) {}
    Scheduled(const Scheduled&) = delete;
    Scheduled& operator=(const Scheduled&) = delete;

    void cancel() {
        if (cancelled_.exchange(true)) return;
        if (onCancel_) onCancel_();
    }
    bool isCancelled() const { return cancelled_.load(); }

private:
    std::atomic<bool> cancelled_{false};
    Task onCancel_;
};

// A serial or concurrent place to run work.
class Executor {
public:
    virtual ~Executor() = default;
    virtual void post(Task task) = 0;
    // Runs the task after `seconds` of uptime (at once for 0 or less).
    virtual std::shared_ptr<Scheduled> postAfter(double seconds, Task task) = 0;
    // True when called from work this executor is running.
    virtual bool isCurrent() const = 0;
    // The clock that paces postAfter.
    virtual const Clock& clock() const = 0;
    // The queue's name, for logs and broken thread rules.
    virtual std::string name() const { return {}; }
};

// A thread rule ("MAIN only", "pacer only") checked where it is stated: the
// sanitizer build stops at the first call from elsewhere, naming the caller;
// other builds check nothing.
inline void expectOn(const Executor& executor, const char* where) {
    if (executor.isCurrent()) return;
    const std::string queue = executor.name();
    std::fprintf(stderr, "thread rule broken: %s called off its queue %s\n", where, queue.c_str());
    std::abort();
}

#if defined(TESSARY_THREAD_CHECKS)
#define TESSARY_EXPECT_ON(executor) ::platform::expectOn((executor), __func__)
#else
#define TESSARY_EXPECT_ON(executor) ((void)0)
#endif

// A one-shot or repeating timer on an executor. Repeating timers keep their
// phase: each deadline is the previous deadline plus the period. cancel() is
// safe from any thread; a handler already running finishes.
class Timer : public std::enable_shared_from_this<Timer> {
public:
    // First fire after `delay` seconds, then every `period` seconds (period 0:
    // once). The timer keeps itself alive until cancelled or fired for the last
    // time; hold the handle to cancel it.
    static std::shared_ptr<Timer> start(Executor& executor, double delay, double period, Task handler);

    void cancel();
    bool isCancelled() const { return cancelled_.load(); }

private:
    Timer(Executor& executor, double period, Task handler);
    void schedule(double deadline);
    void fire(double deadline);

    Executor& executor_;
    double period_;
    Task handler_;
    std::atomic<bool> cancelled_{false};
    std::mutex pendingLock_;
    std::shared_ptr<Scheduled> pending_;
};

// The set of executors of one process: MAIN, serial queues (shared by name, or
// owned by one holder), and the pool for blocking work.
class Dispatcher {
public:
    virtual ~Dispatcher() = default;
    virtual Executor& main() = 0;
    // The serial queue of this name, made on first use; the same name gives the
    // same queue.
    virtual Executor& queue(const std::string& name) = 0;
    // A serial queue of the holder's own: two calls give two queues, even under
    // one name (kept for logs and thread checks). It lives while it is held or
    // has work waiting (work posted still runs, and may use the queue), and
    // runs beside the other serial queues, never behind blocking work.
    virtual std::shared_ptr<Executor> makeQueue(const std::string& name) = 0;
    // The shared task threads for work that may block (never MAIN).
    virtual Executor& taskPool() = 0;
    virtual const Clock& clock() const = 0;

    // Runs `handler` on MAIN when the process receives the signal (SIGINT,
    // SIGTERM, ...); the signal's default action no longer happens.
    virtual void onSignal(int signalNumber, Task handler) = 0;
};

}  // namespace platform
