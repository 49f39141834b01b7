#pragma once

// Polls a condition of a real peer (an X server, a child process) until it
// holds, at most `within`; false on time-out, so the test can say what was
// missing.

#include <chrono>
#include <thread>

namespace tessary_test {

template <typename Predicate>
bool waitUntil(Predicate done, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace tessary_test
