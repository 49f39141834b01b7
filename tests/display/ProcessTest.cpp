// Children of a process that blocks or ignores the stop signals.

#include "Platform/System/Process.hpp"

#include <gtest/gtest.h>

#include "tests/support/WaitUntil.hpp"

#include <csignal>
#include <fstream>
#include <string>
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

// Gone, or a zombie no one reaps yet.
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// A parent's death signal reaches only its own child: what the child started
// outlives the thread that started it unless the whole group is to end.
TEST(Process, WhatAChildStartedEndsWithTheParentOnlyWhenItsGroupIsToEnd) {
    for (bool wholeGroup : {false, true}) {
        SCOPED_TRACE(wholeGroup);
        std::unique_ptr<platform::Process> child;
        std::optional<pid_t> grandchild;
        std::thread([&] {
            platform::Process::Options options;
            options.diesWithParent = true;
            options.ownProcessGroup = true;
            options.groupDiesWithParent = wholeGroup;
            options.pipeOutput = true;
            std::string error;
            child = platform::Process::spawn("/bin/sh", {"-c", "sleep 300 & echo $!; wait"}, options, error);
            ASSERT_TRUE(child) << error;
            platform::LineReader said(child->releaseOutputFd());
            if (const auto line = said.next(5000ms)) grandchild = static_cast<pid_t>(std::stoi(*line));
        }).join();
        ASSERT_TRUE(grandchild);
        const bool gone = tessary_test::waitUntil([&] { return ended(*grandchild); }, wholeGroup ? 10s : 1s);
        EXPECT_EQ(gone, wholeGroup);
        if (!gone) ::kill(*grandchild, SIGKILL);
        child->end(0ms);
    }
}

}  // namespace
