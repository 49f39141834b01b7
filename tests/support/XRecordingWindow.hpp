#pragma once

// Include after the test framework: the X headers' macros take common names.

#include "tests/support/WaitUntil.hpp"

#include <X11/Xlib.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

namespace tessary_test {

// A window of the test's own that records the clicks it gets.
class XRecordingWindow {
public:
    XRecordingWindow(const std::string& display, unsigned long colour, unsigned width = 300, unsigned height = 200) {
        x_ = XOpenDisplay(display.c_str());
        if (!x_) return;
        window_ = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, width, height, 0, 0, colour);
        XStoreName(x_, window_, "Recording window");
        XSelectInput(x_, window_, ButtonPressMask | StructureNotifyMask | ExposureMask);
        XMapWindow(x_, window_);
        XFlush(x_);
    }
    ~XRecordingWindow() {
        if (x_) XCloseDisplay(x_);
    }
    bool ready() const { return x_ && window_; }
    unsigned long id() const { return window_; }
    // Where the window's top-left corner is on the root now.
    std::optional<std::pair<int, int>> place() {
        int x = 0, y = 0;
        Window child = 0;
        if (!XTranslateCoordinates(x_, window_, DefaultRootWindow(x_), 0, 0, &x, &y, &child)) return std::nullopt;
        return std::pair{x, y};
    }
    // Paints a part of the root window, as a desktop's background would change.
    void paintRoot(int x, int y, unsigned width, unsigned height, unsigned long colour) {
        const Window root = DefaultRootWindow(x_);
        GC gc = XCreateGC(x_, root, 0, nullptr);
        XSetForeground(x_, gc, colour);
        XFillRectangle(x_, root, gc, x, y, width, height);
        XFreeGC(x_, gc);
        XSync(x_, False);
    }
    // The next click's place on the root, waiting at most `within`.
    std::optional<std::pair<int, int>> nextClick(std::chrono::milliseconds within) {
        std::optional<std::pair<int, int>> click;
        waitUntil(
            [&] {
                while (XPending(x_) > 0) {
                    XEvent event;
                    XNextEvent(x_, &event);
                    if (event.type == ButtonPress) click = std::pair{event.xbutton.x_root, event.xbutton.y_root};
                }
                return click.has_value();
            },
            within);
        return click;
    }

private:
    ::Display* x_ = nullptr;
    Window window_ = 0;
};

}  // namespace tessary_test
