#pragma once

// A dispatcher for tests: every executor runs on the test's thread, in
// deadline order, on a manual clock that moves only when the test says so.
// Work posted from other threads is queued and runs when the test drives.

#include "Platform/Dispatch/Dispatch.hpp"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

class VirtualDispatcher final : public Dispatcher {
public:
    // Uses its own clock.
    VirtualDispatcher();
    // Uses `clock`, which must outlive the dispatcher.
    explicit VirtualDispatcher(ManualClock& clock);
    ~VirtualDispatcher() override;

    VirtualDispatcher(const VirtualDispatcher&) = delete;
    VirtualDispatcher& operator=(const VirtualDispatcher&) = delete;

    Executor& main() override;
    Executor& queue(const std::string& name) override;
    std::shared_ptr<Executor> makeQueue(const std::string& name) override;
    Executor& taskPool() override;
    const Clock& clock() const override;
    void onSignal(int signalNumber, Task handler) override;

    ManualClock& manualClock() { return *clock_; }

    // Moves time forward by `seconds`, running everything that falls due on
    // the way, each task with the clock at its own deadline. Returns the
    // number of tasks run.
    std::size_t advance(double seconds);
    // Runs what is due now, including work that this work posts for now.
    std::size_t runUntilIdle();
    // Runs the handlers given to onSignal for this signal (on MAIN, so they
    // run at the next drive).
    void raiseSignal(int signalNumber);

    // Tasks waiting, due or not.
    std::size_t pendingCount() const;
    // Uptime of the earliest waiting task, if any.
    std::optional<double> nextDeadline() const;
    // The name of the queue an executor belongs to ("main", "task pool" or the
    // queue's name); for messages in tests.
    std::string nameOf(const Executor& executor) const;
    // Serial queues alive now, shared by name or owned; for tests that check
    // that queues go with their owners.
    std::size_t liveQueueCount() const { return liveQueues_->load(); }

private:
    class VirtualExecutor;
    using Key = std::pair<double, std::uint64_t>;  // deadline, order of posting
    struct Entry {
        // Held, so that an owned queue let go of lasts until its work is done.
        std::shared_ptr<VirtualExecutor> executor;
        Task task;
    };
    // Shared with the handles, so that cancel() can drop its work at once and
    // does nothing once the dispatcher is gone.
    struct Waiting {
        std::mutex lock;
        std::uint64_t nextOrder = 0;
        std::map<Key, Entry> entries;
    };

    std::shared_ptr<Scheduled> schedule(VirtualExecutor& executor, double deadline, Task task);
    bool runOne(double until);

    std::unique_ptr<ManualClock> ownClock_;
    ManualClock* clock_;
    std::shared_ptr<Waiting> waiting_;
    // Counted by the queues themselves, which may outlive the dispatcher's
    // bookkeeping as they go.
    std::shared_ptr<std::atomic<std::size_t>> liveQueues_ = std::make_shared<std::atomic<std::size_t>>(0);
    std::shared_ptr<VirtualExecutor> main_;
    std::shared_ptr<VirtualExecutor> taskPool_;
    // The queues shared by name, made on first use.
    mutable std::mutex queuesLock_;
    std::map<std::string, std::shared_ptr<VirtualExecutor>> queues_;
    std::map<int, std::vector<Task>> signalHandlers_;
    const VirtualExecutor* current_ = nullptr;
};

}  // namespace platform
