#pragma once

// Header-only, for tests that link Xlib, the screen-saver and DPMS extensions.

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace tessary_test {

// Another client of an X server, as a user's settings would be: sets a quick
// screen saver and watches whether it comes on.
class ScreenSaverObserver {
public:
    explicit ScreenSaverObserver(const std::string& display) : x_(XOpenDisplay(display.c_str())) {}
    ~ScreenSaverObserver() {
        if (x_) XCloseDisplay(x_);
    }
    ScreenSaverObserver(const ScreenSaverObserver&) = delete;
    ScreenSaverObserver& operator=(const ScreenSaverObserver&) = delete;
    bool ok() const { return x_ != nullptr; }
    // The screen saver starts after one second without input.
    void quickSaver() {
        XSetScreenSaver(x_, 1, 0, DontPreferBlanking, AllowExposures);
        XSync(x_, False);
    }
    int saverState() {
        XScreenSaverInfo* info = XScreenSaverAllocInfo();
        int state = -1;
        if (XScreenSaverQueryInfo(x_, DefaultRootWindow(x_), info)) state = info->state;
        XFree(info);
        return state;
    }
    // Whether the saver came on within `seconds`.
    bool saverComesOn(double seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (saverState() == ScreenSaverOn) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    std::optional<bool> dpmsEnabled() {
        int eventBase = 0, errorBase = 0;
        if (!DPMSQueryExtension(x_, &eventBase, &errorBase) || !DPMSCapable(x_)) return std::nullopt;
        CARD16 level = 0;
        BOOL enabled = False;
        if (!DPMSInfo(x_, &level, &enabled)) return std::nullopt;
        return enabled != False;
    }
    void enableDpms() {
        DPMSEnable(x_);
        XSync(x_, False);
    }

private:
    ::Display* x_;
};

}  // namespace tessary_test
