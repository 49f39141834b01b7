#pragma once

// Inside view of AsioDispatcher, for Platform's own Asio-based parts only.

#include "Platform/Dispatch/AsioDispatcher.hpp"

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>

#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {

struct AsioDispatcher::Impl {
    explicit Impl(Options options);

    asio::io_context mainContext;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> mainWork;
    asio::thread_pool queuePool;
    asio::thread_pool taskThreads;

    std::shared_ptr<Executor> mainExecutor;
    std::shared_ptr<Executor> taskExecutor;
    // The queues shared by name, made on first use and kept for the process.
    std::mutex queuesLock;
    std::map<std::string, std::shared_ptr<Executor>> queues;

    std::mutex signalsLock;
    std::optional<asio::signal_set> signals;
    std::map<int, std::vector<Task>> signalHandlers;
    void waitForSignal();
};

}  // namespace platform
