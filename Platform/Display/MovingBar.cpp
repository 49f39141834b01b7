#include "Platform/Display/MovingBar.hpp"

#include "Platform/Display/DisplayRegistry.hpp"

// Xlib's macros after every C++ header they would clash with.
#include "Platform/Display/DisplayX11.hpp"
#include <X11/Xlib.h>

namespace platform {

struct MovingBar::State {
    ::Display* display = nullptr;
    Window window = None;
    GC background = nullptr;
    GC bar = nullptr;
    int width = 0;
    int height = 0;
    ~State() {
        if (!display) return;
        if (bar) XFreeGC(display, bar);
        if (background) XFreeGC(display, background);
        if (window != None) XDestroyWindow(display, window);
        XSync(display, False);
        x11::close(display);
    }
};

MovingBar::MovingBar(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<MovingBar> MovingBar::start(std::uint32_t displayID, int barWidth, int step,
                                            std::chrono::microseconds period) {
    const auto shown = DisplayRegistry::describe(displayID);
    if (!shown || shown->xDisplay.empty()) return nullptr;
    auto state = std::make_unique<State>();
    state->display = x11::open(shown->xDisplay, shown->authFile);
    if (!state->display) return nullptr;
    ::Display* display = state->display;
    const int screen = DefaultScreen(display);
    state->width = DisplayWidth(display, screen);
    state->height = DisplayHeight(display, screen);
    constexpr unsigned long darkGrey = 0x333333, white = 0xFFFFFF;
    state->window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(state->width),
                                        static_cast<unsigned>(state->height), 0, 0, darkGrey);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    XChangeWindowAttributes(display, state->window, CWOverrideRedirect, &attributes);
    XMapRaised(display, state->window);
    state->background = XCreateGC(display, state->window, 0, nullptr);
    XSetForeground(display, state->background, darkGrey);
    state->bar = XCreateGC(display, state->window, 0, nullptr);
    XSetForeground(display, state->bar, white);
    XSync(display, False);
    std::unique_ptr<MovingBar> made(new MovingBar(std::move(state)));
    made->thread_ = std::thread([raw = made.get(), barWidth, step, period] { raw->run(barWidth, step, period); });
    return made;
}

MovingBar::~MovingBar() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
}

void MovingBar::run(int barWidth, int step, std::chrono::microseconds period) {
    State& s = *state_;
    const int wrap = s.width < 2 ? 1 : s.width;
    int drawnAt = -1;
    auto deadline = std::chrono::steady_clock::now();
    while (running_.load()) {
        const std::int64_t n = ++steps_;
        const int x = static_cast<int>((n * step) % wrap);
        if (drawnAt >= 0)
            XFillRectangle(s.display, s.window, s.background, drawnAt, 0, static_cast<unsigned>(barWidth),
                           static_cast<unsigned>(s.height));
        XFillRectangle(s.display, s.window, s.bar, x, 0, static_cast<unsigned>(barWidth), static_cast<unsigned>(s.height));
        XFlush(s.display);
        drawnAt = x;
        deadline += period;
        std::this_thread::sleep_until(deadline);
        // A thread that fell behind starts afresh instead of drawing in a burst.
        if (std::chrono::steady_clock::now() > deadline + 10 * period) deadline = std::chrono::steady_clock::now();
    }
}

}  // namespace platform
