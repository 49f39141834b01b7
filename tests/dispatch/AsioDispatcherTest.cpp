#include "Platform/Dispatch/AsioDispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <thread>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;

// Runs MAIN on a thread of its own for the test, and never waits unbounded.
class AsioDispatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        mainThread = std::thread([this] {
            mainId = std::this_thread::get_id();
            dispatcher.runMain();
        });
    }
    void TearDown() override {
        dispatcher.stop();
        mainThread.join();
    }
    template <class T>
    T await(std::future<T>& future) {
        if (future.wait_for(5s) != std::future_status::ready) {
            ADD_FAILURE() << "no answer within 5 s";
            std::abort();
        }
        return future.get();
    }

    AsioDispatcher dispatcher;
    std::thread mainThread;
    std::atomic<std::thread::id> mainId;
};

TEST_F(AsioDispatcherTest, EachExecutorKnowsWhenItsOwnWorkRuns) {
    struct Seen {
        bool main, queue, pool;
        bool onMainThread;
    };
    Executor& queue = dispatcher.queue("vantel.menus");
    auto look = [&] {
        return Seen{dispatcher.main().isCurrent(), queue.isCurrent(), dispatcher.taskPool().isCurrent(),
                    std::this_thread::get_id() == mainId.load()};
    };
    std::promise<Seen> onMain, onQueue, onPool;
    dispatcher.main().post([&] { onMain.set_value(look()); });
    queue.post([&] { onQueue.set_value(look()); });
    dispatcher.taskPool().post([&] { onPool.set_value(look()); });
    auto m = onMain.get_future(), q = onQueue.get_future(), p = onPool.get_future();
    const Seen seenMain = await(m), seenQueue = await(q), seenPool = await(p);
    EXPECT_TRUE(seenMain.main && !seenMain.queue && !seenMain.pool && seenMain.onMainThread);
    EXPECT_TRUE(!seenQueue.main && seenQueue.queue && !seenQueue.pool && !seenQueue.onMainThread);
    EXPECT_TRUE(!seenPool.main && !seenPool.queue && seenPool.pool && !seenPool.onMainThread);
    EXPECT_FALSE(dispatcher.main().isCurrent());
}

TEST_F(AsioDispatcherTest, NamedQueueIsSerialAndKeepsOrderAcrossPostingThreads) {
    Executor& queue = dispatcher.queue("vantel.pacer");
    EXPECT_EQ(&queue, &dispatcher.queue("vantel.pacer"));
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<int> order;  // touched only on the queue
    constexpr int perThread = 200;
    std::promise<void> done;
    std::atomic<int> remaining{2 * perThread};
    auto poster = [&](int base) {
        for (int i = 0; i < perThread; ++i) {
            queue.post([&, value = base + i] {
                if (inside.fetch_add(1) != 0) overlapped = true;
                order.push_back(value);
                inside.fetch_sub(1);
                if (remaining.fetch_sub(1) == 1) done.set_value();
            });
        }
    };
    std::thread a(poster, 0), b(poster, 1000);
    a.join();
    b.join();
    auto finished = done.get_future();
    await(finished);
    EXPECT_FALSE(overlapped);
    std::vector<int> fromA, fromB;
    for (int value : order) (value < 1000 ? fromA : fromB).push_back(value);
    ASSERT_EQ(fromA.size(), std::size_t(perThread));
    for (int i = 0; i < perThread; ++i) EXPECT_EQ(fromA[i], i);
}

TEST_F(AsioDispatcherTest, OwnedQueuesOfOneNameRunApartAndLastUntilTheirWorkIsDone) {
    auto a = dispatcher.makeQueue("vantel.pacer");
    auto b = dispatcher.makeQueue("vantel.pacer");
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(a->name(), "vantel.pacer");
    // Work on `a` that waits for work on `b`: were they one queue, `b`'s
    // work would wait behind it.
    std::promise<void> fromB;
    auto reached = fromB.get_future();
    std::promise<bool> aSaw;
    a->post([&] { aSaw.set_value(reached.wait_for(5s) == std::future_status::ready && !b->isCurrent()); });
    b->post([&] { fromB.set_value(); });
    auto saw = aSaw.get_future();
    EXPECT_TRUE(await(saw));

    // `a` let go of while its work waits: the work runs on it, then it goes.
    std::weak_ptr<Executor> gone = a;
    Executor* raw = a.get();
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<bool> ranOnIt;
    a->post([&, released] {
        released.wait_for(5s);
        ranOnIt.set_value(raw->isCurrent());
    });
    a.reset();
    EXPECT_FALSE(gone.expired());
    release.set_value();
    auto ran = ranOnIt.get_future();
    EXPECT_TRUE(await(ran));
    for (int i = 0; i < 500 && !gone.expired(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(gone.expired());
}

TEST_F(AsioDispatcherTest, PostAfterWaitsItsTimeAndCancelledWorkNeverRuns) {
    for (Executor* executor : {&dispatcher.main(), &dispatcher.queue("q"), &dispatcher.taskPool()}) {
        std::atomic<bool> cancelledRan{false};
        const auto start = std::chrono::steady_clock::now();
        auto cancelled = executor->postAfter(0.05, [&] { cancelledRan = true; });
        cancelled->cancel();
        std::promise<double> fired;
        executor->postAfter(0.1, [&] {
            fired.set_value(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        });
        auto future = fired.get_future();
        EXPECT_GE(await(future), 0.1);
        EXPECT_FALSE(cancelledRan);
    }
}

TEST_F(AsioDispatcherTest, RepeatingTimerOnMainFiresUntilCancelledFromAnotherThread) {
    std::atomic<int> ticks{0};
    std::promise<void> three;
    auto timer = Timer::start(dispatcher.main(), 0.01, 0.01, [&] {
        if (++ticks == 3) three.set_value();
    });
    auto future = three.get_future();
    await(future);
    timer->cancel();
    // After a cancel has reached MAIN, no tick follows it.
    std::promise<int> after;
    dispatcher.main().postAfter(0.05, [&] { after.set_value(ticks.load()); });
    auto counted = after.get_future();
    const int atCancel = await(counted);
    std::promise<int> later;
    dispatcher.main().postAfter(0.05, [&] { later.set_value(ticks.load()); });
    auto laterCount = later.get_future();
    EXPECT_EQ(await(laterCount), atCancel);
}

TEST_F(AsioDispatcherTest, SignalReachesItsHandlerOnMain) {
    std::promise<bool> handled;
    dispatcher.onSignal(SIGTERM, [&] { handled.set_value(dispatcher.main().isCurrent()); });
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    auto future = handled.get_future();
    EXPECT_TRUE(await(future));
}

TEST(AsioDispatcherMain, StopFromWorkOnMainEndsRunMain) {
    AsioDispatcher dispatcher;
    bool ran = false;
    dispatcher.main().post([&] {
        ran = true;
        dispatcher.stop();
    });
    dispatcher.runMain();
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace platform
