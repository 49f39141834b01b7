/*
 * Runs the work of all its executors on whichever thread drives it, from one map sorted by
 * deadline and then by posting order. Posting on an executor adds an entry through schedule();
 * advance() and runUntilIdle() take entries out one by one through runOne(), which steps the clock
 * to the deadline and runs the task. The map's lock covers the bookkeeping but not a running task,
 * so tasks may post, cancel or drive again.
 */
#include "Platform/Dispatch/VirtualDispatcher.hpp"

#include <cmath>

namespace platform {

class VirtualDispatcher::VirtualExecutor final : public Executor,
                                                 public std::enable_shared_from_this<VirtualExecutor> {
public:
    // `live` counts serial queues (none for MAIN and the task pool).
    VirtualExecutor(VirtualDispatcher& owner, std::string name, std::shared_ptr<std::atomic<std::size_t>> live = {})
        : owner_(owner), name_(std::move(name)), live_(std::move(live)) {
        if (live_) ++*live_;
    }
    ~VirtualExecutor() override {
        if (live_) --*live_;
    }
    VirtualExecutor(const VirtualExecutor&) = delete;
    VirtualExecutor& operator=(const VirtualExecutor&) = delete;

    void post(Task task) override { owner_.schedule(*this, owner_.clock_->uptimeNow(), std::move(task)); }

    std::shared_ptr<Scheduled> postAfter(double seconds, Task task) override {
        // A NaN deadline would break the ordering of the map's keys, so it becomes 0 like a
        // negative wait.
        const double wait = seconds > 0 ? seconds : 0;  // NaN too
        return owner_.schedule(*this, owner_.clock_->uptimeNow() + wait, std::move(task));
    }

    bool isCurrent() const override { return owner_.current_ == this; }
    const Clock& clock() const override { return *owner_.clock_; }
    std::string name() const override { return name_; }

private:
    // A plain reference: an executor that someone still holds must not be used once the dispatcher
    // is gone.
    VirtualDispatcher& owner_;
    const std::string name_;
    const std::shared_ptr<std::atomic<std::size_t>> live_;
};

VirtualDispatcher::VirtualDispatcher() : ownClock_(std::make_unique<ManualClock>()), clock_(ownClock_.get()) {
    waiting_ = std::make_shared<Waiting>();
    main_ = std::make_shared<VirtualExecutor>(*this, "main");
    taskPool_ = std::make_shared<VirtualExecutor>(*this, "task pool");
}

VirtualDispatcher::VirtualDispatcher(ManualClock& clock) : clock_(&clock) {
    waiting_ = std::make_shared<Waiting>();
    main_ = std::make_shared<VirtualExecutor>(*this, "main");
    taskPool_ = std::make_shared<VirtualExecutor>(*this, "task pool");
}

VirtualDispatcher::~VirtualDispatcher() {
    // Dropped work may own objects whose destructors post again; take the
    // entries out first and let them go outside the lock, until none is left.
    for (;;) {
        std::map<Key, Entry> dropped;
        {
            std::lock_guard lock(waiting_->lock);
            dropped.swap(waiting_->entries);
        }
        if (dropped.empty()) break;
    }
}

Executor& VirtualDispatcher::main() { return *main_; }

Executor& VirtualDispatcher::queue(const std::string& name) {
    std::lock_guard lock(queuesLock_);
    auto& slot = queues_[name];
    if (!slot) slot = std::make_shared<VirtualExecutor>(*this, name, liveQueues_);
    return *slot;
}

// Not entered in queues_, so only its holders and the entries waiting on it keep it alive.
std::shared_ptr<Executor> VirtualDispatcher::makeQueue(const std::string& name) {
    return std::make_shared<VirtualExecutor>(*this, name, liveQueues_);
}

Executor& VirtualDispatcher::taskPool() { return *taskPool_; }

const Clock& VirtualDispatcher::clock() const { return *clock_; }

void VirtualDispatcher::onSignal(int signalNumber, Task handler) {
    signalHandlers_[signalNumber].push_back(std::move(handler));
}

void VirtualDispatcher::raiseSignal(int signalNumber) {
    auto found = signalHandlers_.find(signalNumber);
    if (found == signalHandlers_.end()) return;
    // Posts a copy, so the same handler can run again at the next raise.
    for (const auto& handler : found->second) main_->post(handler);
}

std::shared_ptr<Scheduled> VirtualDispatcher::schedule(VirtualExecutor& executor, double deadline, Task task) {
    std::lock_guard lock(waiting_->lock);
    // The counter breaks ties: two posts at uptime 1000 get keys such as (1000, 0) and (1000, 1)
    // and run in that order.
    const Key key{deadline, waiting_->nextOrder++};
    waiting_->entries.emplace(key, Entry{executor.shared_from_this(), std::move(task)});
    std::weak_ptr<Waiting> weak = waiting_;
    return std::make_shared<Scheduled>([weak, key] {
        auto waiting = weak.lock();
        if (!waiting) return;
        std::map<Key, Entry>::node_type dropped;
        std::lock_guard lock(waiting->lock);
        // Finds nothing if the task was already taken out to run, so a late cancel has no effect.
        dropped = waiting->entries.extract(key);
        // `dropped` must die after the lock is released: declared first.
    });
}

bool VirtualDispatcher::runOne(double until) {
    std::map<Key, Entry>::node_type node;
    {
        std::lock_guard lock(waiting_->lock);
        if (waiting_->entries.empty() || waiting_->entries.begin()->first.first > until) return false;
        // Taken out under the lock but run after it is released; a task that posts would otherwise
        // deadlock here.
        node = waiting_->entries.extract(waiting_->entries.begin());
    }
    const double deadline = node.key().first;
    const double now = clock_->uptimeNow();
    // Does not step back: work whose deadline has passed runs at the present time.
    if (deadline > now) clock_->advance(deadline - now);
    // A task may itself drive the dispatcher; restoring the outer executor afterwards keeps
    // isCurrent() right for the rest of that task.
    const VirtualExecutor* outer = current_;
    current_ = node.mapped().executor.get();
    node.mapped().task();
    current_ = outer;
    return true;
}

std::size_t VirtualDispatcher::advance(double seconds) {
    const double target = clock_->uptimeNow() + (seconds > 0 ? seconds : 0);
    std::size_t ran = 0;
    while (runOne(target)) ++ran;
    // Covers what is left after the last task: from 1000, advance(10) with work at 1004 stops
    // there and adds the remaining 6 here. The clock is read anew because a task may have moved
    // it.
    const double now = clock_->uptimeNow();
    if (target > now) clock_->advance(target - now);
    return ran;
}

// The limit is read afresh for each task, so work that became due because a task moved the clock
// also runs.
std::size_t VirtualDispatcher::runUntilIdle() {
    std::size_t ran = 0;
    while (runOne(clock_->uptimeNow())) ++ran;
    return ran;
}

std::size_t VirtualDispatcher::pendingCount() const {
    std::lock_guard lock(waiting_->lock);
    return waiting_->entries.size();
}

std::optional<double> VirtualDispatcher::nextDeadline() const {
    std::lock_guard lock(waiting_->lock);
    if (waiting_->entries.empty()) return std::nullopt;
    return waiting_->entries.begin()->first.first;
}

std::string VirtualDispatcher::nameOf(const Executor& executor) const {
    const auto* virtualExecutor = dynamic_cast<const VirtualExecutor*>(&executor);
    return virtualExecutor ? virtualExecutor->name() : std::string("foreign executor");
}

}  // namespace platform
