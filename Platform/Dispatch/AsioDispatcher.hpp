#pragma once

// The production dispatcher: MAIN is an event loop run by the thread that
// calls runMain(); serial queues (strands) share one thread pool; blocking work
// goes to a pool of its own so that it never holds up the queues.

#include "Platform/Dispatch/Dispatch.hpp"

#include <memory>
#include <string>

namespace platform {

class AsioDispatcher final : public Dispatcher {
public:
    struct Options {
        unsigned queueThreads = 4;  // threads shared by all serial queues
        unsigned taskThreads = 4;   // threads for blocking work
    };

    AsioDispatcher();
    explicit AsioDispatcher(Options options);
    // Stops the loop and joins every thread; work not yet run is dropped.
    ~AsioDispatcher() override;

    AsioDispatcher(const AsioDispatcher&) = delete;
    AsioDispatcher& operator=(const AsioDispatcher&) = delete;

    Executor& main() override;
    Executor& queue(const std::string& name) override;
    std::shared_ptr<Executor> makeQueue(const std::string& name) override;
    Executor& taskPool() override;
    const Clock& clock() const override;
    void onSignal(int signalNumber, Task handler) override;

    // Runs MAIN on the calling thread until stop(). The loop keeps running
    // while idle; once stopped it does not run again.
    void runMain();
    // Makes runMain() return once the task in progress is over; safe from any
    // thread and from work on MAIN itself.
    void stop();

    // For the rest of Platform (the network layer shares MAIN's loop).
    struct Impl;
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
