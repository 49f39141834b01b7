#pragma once

#include <mutex>

namespace tessary_microphone {

// The short lock that guards the loop-back ring. It is taken on the real-time IO
// thread, so it must be statically initialised, allocate nothing and cost no
// system call when nobody else holds it.
class UnfairLock {
public:
    constexpr UnfairLock() = default;
    UnfairLock(const UnfairLock&) = delete;
    UnfairLock& operator=(const UnfairLock&) = delete;

    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

} // namespace tessary_microphone
