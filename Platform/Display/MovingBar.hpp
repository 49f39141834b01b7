#pragma once

// A test picture that keeps a whole display changing: a window over the
// display's X screen (override-redirect, so no window manager moves it),
// dark grey, with a white bar of full height that moves right by a step at
// every period and wraps at the right edge. Drawn on a thread of its own.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

namespace platform {

class MovingBar {
public:
    // Nothing when the display has no X server this process can reach.
    static std::unique_ptr<MovingBar> start(std::uint32_t displayID, int barWidth, int step,
                                            std::chrono::microseconds period);
    // Stops drawing and takes the window off the screen.
    ~MovingBar();
    MovingBar(const MovingBar&) = delete;
    MovingBar& operator=(const MovingBar&) = delete;

    // Bar positions drawn so far.
    std::int64_t steps() const { return steps_.load(); }

private:
    struct State;
    explicit MovingBar(std::unique_ptr<State> state);
    void run(int barWidth, int step, std::chrono::microseconds period);

    std::unique_ptr<State> state_;
    std::atomic<bool> running_{true};
    std::atomic<std::int64_t> steps_{0};
    std::thread thread_;
};

}  // namespace platform
