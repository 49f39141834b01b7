#include "Platform/Dispatch/VirtualDispatcher.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace platform {
namespace {

struct Ran {
    std::string what;
    double at;
    bool onMain;
};

TEST(VirtualDispatcher, RunsEveryExecutorInDeadlineOrderWithTheClockAtEachDeadline) {
    VirtualDispatcher dispatcher;
    const double start = dispatcher.clock().uptimeNow();
    std::vector<Ran> runs;
    auto note = [&](std::string what) {
        runs.push_back({std::move(what), dispatcher.clock().uptimeNow() - start, dispatcher.main().isCurrent()});
    };
    Executor& pacer = dispatcher.queue("vantel.pacer");
    pacer.postAfter(0.6, [&] { note("pacer 0.6"); });
    dispatcher.main().postAfter(0.15, [&] { note("main 0.15"); });
    dispatcher.taskPool().post([&] { note("pool now"); });
    dispatcher.main().post([&] { note("main now"); });
    // Work posted by work at the same moment runs after what was already due.
    dispatcher.main().postAfter(0.15, [&] {
        note("main 0.15 second");
        pacer.post([&] { note("pacer posted at 0.15"); });
    });

    EXPECT_EQ(dispatcher.advance(0.5), 5u);
    EXPECT_NEAR(dispatcher.clock().uptimeNow() - start, 0.5, 1e-9);
    EXPECT_EQ(dispatcher.advance(0.1), 1u);

    const std::vector<std::string> order = {"pool now", "main now", "main 0.15", "main 0.15 second",
                                            "pacer posted at 0.15", "pacer 0.6"};
    ASSERT_EQ(runs.size(), order.size());
    for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(runs[i].what, order[i]) << i;
    EXPECT_NEAR(runs[2].at, 0.15, 1e-9);
    EXPECT_NEAR(runs[5].at, 0.6, 1e-9);
    EXPECT_FALSE(runs[0].onMain);
    EXPECT_TRUE(runs[1].onMain);
    EXPECT_FALSE(runs[4].onMain);
}

TEST(VirtualDispatcher, IsCurrentOnlyInsideTheRunningExecutorsWork) {
    VirtualDispatcher dispatcher;
    Executor& a = dispatcher.queue("a");
    Executor& b = dispatcher.queue("b");
    EXPECT_EQ(&a, &dispatcher.queue("a"));
    EXPECT_FALSE(dispatcher.main().isCurrent());
    std::vector<bool> seen;
    a.post([&] {
        seen = {a.isCurrent(), b.isCurrent(), dispatcher.main().isCurrent()};
    });
    dispatcher.runUntilIdle();
    EXPECT_EQ(seen, (std::vector<bool>{true, false, false}));
    EXPECT_FALSE(a.isCurrent());
}

TEST(VirtualDispatcher, OwnedQueuesAreApartAndLastUntilTheirWorkIsDone) {
    VirtualDispatcher dispatcher;
    const std::size_t before = dispatcher.liveQueueCount();
    auto a = dispatcher.makeQueue("vantel.pacer");
    auto b = dispatcher.makeQueue("vantel.pacer");
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(dispatcher.nameOf(*a), "vantel.pacer");
    EXPECT_EQ(dispatcher.liveQueueCount(), before + 2);
    // Work waiting on a queue its owner let go of still runs, on that queue.
    std::weak_ptr<Executor> gone = a;
    Executor* raw = a.get();
    std::vector<bool> seen;
    a->postAfter(1, [&] { seen = {raw->isCurrent(), b->isCurrent()}; });
    a.reset();
    EXPECT_FALSE(gone.expired());
    dispatcher.advance(1);
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
    EXPECT_TRUE(gone.expired());
    b.reset();
    EXPECT_EQ(dispatcher.liveQueueCount(), before);
}

TEST(VirtualDispatcher, RunUntilIdleLeavesFutureWorkAndCancelDropsItsCapturesAtOnce) {
    VirtualDispatcher dispatcher;
    auto owned = std::make_shared<int>(7);
    std::weak_ptr<int> watch = owned;
    bool ran = false;
    auto handle = dispatcher.main().postAfter(10, [&ran, owned] { ran = *owned == 7; });
    owned.reset();
    EXPECT_EQ(dispatcher.runUntilIdle(), 0u);
    EXPECT_EQ(dispatcher.pendingCount(), 1u);
    ASSERT_TRUE(dispatcher.nextDeadline());
    handle->cancel();
    EXPECT_TRUE(watch.expired());
    dispatcher.advance(20);
    EXPECT_FALSE(ran);
    EXPECT_EQ(dispatcher.pendingCount(), 0u);
}

TEST(VirtualDispatcher, RaisedSignalRunsItsHandlersOnMain) {
    VirtualDispatcher dispatcher;
    std::vector<std::string> got;
    dispatcher.onSignal(SIGTERM, [&] { got.push_back(dispatcher.main().isCurrent() ? "term on main" : "term"); });
    dispatcher.onSignal(SIGINT, [&] { got.push_back("int"); });
    dispatcher.raiseSignal(SIGTERM);
    EXPECT_TRUE(got.empty());
    dispatcher.runUntilIdle();
    EXPECT_EQ(got, std::vector<std::string>{"term on main"});
}

TEST(VirtualDispatcher, WorkDroppedAtDestructionMayPostAgain) {
    struct PostsWhenDropped {
        Executor* executor;
        ~PostsWhenDropped() { executor->post([] {}); }
    };
    auto dispatcher = std::make_unique<VirtualDispatcher>();
    auto dropped = std::make_shared<PostsWhenDropped>(PostsWhenDropped{&dispatcher->main()});
    dispatcher->main().postAfter(5, [dropped] {});
    dropped.reset();
    dispatcher.reset();  // must neither deadlock nor leak
}

}  // namespace
}  // namespace platform
