#include "Platform/Dispatch/AsioDispatcherImpl.hpp"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cmath>

namespace platform {

namespace {

std::chrono::steady_clock::duration waitFor(double seconds) {
    // NaN and negative waits run at once; absurdly long ones are capped so the
    // conversion cannot overflow.
    if (!(seconds > 0)) return std::chrono::steady_clock::duration::zero();
    constexpr double longest = 100.0 * 365 * 24 * 3600;
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::min(seconds, longest)));
}

// An executor over an Asio executor. Timers live on `TimerExec` (serial, since
// an Asio timer may not be touched from two threads at once); expired work is
// handed to `RunExec`. Work waiting holds the executor, so a queue let go of
// by its owner lasts until its work is done.
template <class RunExec, class TimerExec>
class AsioExecutor final : public Executor, public std::enable_shared_from_this<AsioExecutor<RunExec, TimerExec>> {
public:
    AsioExecutor(std::string name, RunExec run, TimerExec timers)
        : name_(std::move(name)), run_(std::move(run)), timers_(std::move(timers)) {}

    void post(Task task) override {
        asio::post(run_, [self = this->shared_from_this(), task = std::move(task)] { task(); });
    }

    std::shared_ptr<Scheduled> postAfter(double seconds, Task task) override {
        auto timer = std::make_shared<asio::steady_timer>(timers_, waitFor(seconds));
        std::weak_ptr<asio::steady_timer> weakTimer = timer;
        auto scheduled = std::make_shared<Scheduled>([weakTimer, timers = timers_] {
            asio::post(timers, [weakTimer] {
                if (auto t = weakTimer.lock()) t->cancel();
            });
        });
        timer->async_wait([self = this->shared_from_this(), timer, scheduled,
                           task = std::move(task)](const std::error_code& error) mutable {
            if (error || scheduled->isCancelled()) return;
            if constexpr (std::is_same_v<RunExec, TimerExec>) {
                task();
            } else {
                asio::post(self->run_, [self, scheduled, task = std::move(task)] {
                    if (!scheduled->isCancelled()) task();
                });
            }
        });
        return scheduled;
    }

    bool isCurrent() const override { return run_.running_in_this_thread(); }
    const Clock& clock() const override { return systemClock(); }
    std::string name() const override { return name_; }

private:
    const std::string name_;
    RunExec run_;
    TimerExec timers_;
};

template <class RunExec, class TimerExec>
std::shared_ptr<Executor> makeExecutor(std::string name, RunExec run, TimerExec timers) {
    return std::make_shared<AsioExecutor<RunExec, TimerExec>>(std::move(name), std::move(run), std::move(timers));
}

}  // namespace

AsioDispatcher::Impl::Impl(Options options)
    : mainWork(asio::make_work_guard(mainContext)),
      queuePool(std::max(1u, options.queueThreads)),
      taskThreads(std::max(1u, options.taskThreads)) {
    mainExecutor = makeExecutor("main", mainContext.get_executor(), mainContext.get_executor());
    taskExecutor =
        makeExecutor("task pool", taskThreads.get_executor(), asio::make_strand(taskThreads.get_executor()));
}

void AsioDispatcher::Impl::waitForSignal() {
    signals->async_wait([this](const std::error_code& error, int number) {
        if (error) return;
        std::vector<Task> handlers;
        {
            std::lock_guard lock(signalsLock);
            handlers = signalHandlers[number];
        }
        for (auto& handler : handlers) handler();
        std::lock_guard lock(signalsLock);
        waitForSignal();
    });
}

AsioDispatcher::AsioDispatcher() : AsioDispatcher(Options{}) {}

AsioDispatcher::AsioDispatcher(Options options) : impl_(std::make_unique<Impl>(options)) {}

AsioDispatcher::~AsioDispatcher() {
    {
        std::lock_guard lock(impl_->signalsLock);
        if (impl_->signals) impl_->signals->cancel();
    }
    impl_->mainWork.reset();
    impl_->mainContext.stop();
    impl_->queuePool.stop();
    impl_->taskThreads.stop();
    impl_->queuePool.join();
    impl_->taskThreads.join();
}

Executor& AsioDispatcher::main() { return *impl_->mainExecutor; }

Executor& AsioDispatcher::queue(const std::string& name) {
    std::lock_guard lock(impl_->queuesLock);
    auto& slot = impl_->queues[name];
    if (!slot) slot = makeQueue(name);
    return *slot;
}

std::shared_ptr<Executor> AsioDispatcher::makeQueue(const std::string& name) {
    // A strand on the queues' pool: serial, and never behind the task pool's
    // blocking work.
    auto strand = asio::make_strand(impl_->queuePool.get_executor());
    return makeExecutor(name, strand, strand);
}

Executor& AsioDispatcher::taskPool() { return *impl_->taskExecutor; }

const Clock& AsioDispatcher::clock() const { return systemClock(); }

void AsioDispatcher::onSignal(int signalNumber, Task handler) {
    std::lock_guard lock(impl_->signalsLock);
    const bool first = !impl_->signals;
    if (first) impl_->signals.emplace(impl_->mainContext);
    auto& handlers = impl_->signalHandlers[signalNumber];
    if (handlers.empty()) impl_->signals->add(signalNumber);
    handlers.push_back(std::move(handler));
    if (first) impl_->waitForSignal();
}

void AsioDispatcher::runMain() {
    impl_->mainContext.run();
}

void AsioDispatcher::stop() { impl_->mainContext.stop(); }

}  // namespace platform
