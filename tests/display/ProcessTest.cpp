// Children of a process that blocks or ignores the stop signals.

#include "Platform/System/Process.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(Process, ChildrenAnswerSigtermWhateverTheCallerBlocksOrIgnores) {
    for (bool diesWithParent : {false, true}) {
        SCOPED_TRACE(diesWithParent);
        std::optional<int> status;
        // A thread of its own: the signal mask and the parent-death signal
        // belong to the thread that starts the child.
        std::thread([&] {
            sigset_t stops;
            sigemptyset(&stops);
            sigaddset(&stops, SIGTERM);
            pthread_sigmask(SIG_BLOCK, &stops, nullptr);
            const auto previous = std::signal(SIGINT, SIG_IGN);
            platform::Process::Options options;
            options.diesWithParent = diesWithParent;
            std::string error;
            auto child = platform::Process::spawn("/bin/sleep", {"30"}, options, error);
            std::signal(SIGINT, previous);
            ASSERT_TRUE(child) << error;
            child->terminate();
            if (child->waitFor(5000ms)) status = child->exitStatus();
            else child->end(0ms);
        }).join();
        EXPECT_EQ(status, 128 + SIGTERM);
    }
}

}  // namespace
