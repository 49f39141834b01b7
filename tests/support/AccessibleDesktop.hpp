#pragma once

// A desktop of the test's own on which apps describe themselves on the
// accessibility bus: an Xvfb server with openbox, a private session bus, the
// accessibility bus started on it, and a GTK 3 test window run with the
// toolkit's accessibility bridge. The process's environment points at them
// while it lives (the bus library of the process connects once, so a test
// program makes one and shares it). Everything it started is ended with it,
// the processes those started included.

#include "Platform/Input/Events.hpp"
#include "Platform/System/Process.hpp"
#include "tests/support/ScratchFolder.hpp"
#include "tests/support/XvfbServer.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessary_test {

class AccessibleDesktop {
public:
    AccessibleDesktop();
    ~AccessibleDesktop();
    AccessibleDesktop(const AccessibleDesktop&) = delete;
    AccessibleDesktop& operator=(const AccessibleDesktop&) = delete;

    // Non-empty when a program it needs is not installed (the test skips).
    const std::string& missing() const { return missing_; }
    // Non-empty when something did not come up.
    const std::string& error() const { return error_; }
    const std::string& display() const { return xvfb_->display(); }

    // The GTK test window (tests/accessibility/menu_window.py); true once it
    // said it is ready. Its text entry and password entry in screen points.
    // On this desktop's display, or on another X display (one of the host's
    // virtual displays, with its cookie file), which then gets a window
    // manager of its own first.
    // At `scale` it draws as apps started on a display of that scale do.
    bool startWindow(const std::string& otherDisplay = {}, const std::string& authFile = {}, int scale = 1);
    platform::Rect entry;
    platform::Rect password;
    platform::Rect label;
    double inkHeight = 0;  // of the label's letters
    pid_t windowPID() const { return window_ ? window_->pid() : -1; }
    // The window's next line of output ("CHOSEN <title>").
    std::optional<std::string> nextLine(std::chrono::milliseconds timeout);

    // Clicks and types on the display as a user would.
    bool click(platform::Point at);
    bool type(const std::string& text);

private:
    void end();

    std::string missing_;
    std::string error_;
    ScratchFolder folder_;
    std::unique_ptr<XvfbServer> xvfb_;
    std::unique_ptr<platform::Process> openbox_;
    std::unique_ptr<class PrivateBus> sessionBus_;
    std::unique_ptr<platform::Process> launcher_;
    std::unique_ptr<platform::Process> otherOpenbox_;
    std::unique_ptr<platform::Process> window_;
    std::unique_ptr<platform::LineReader> windowOutput_;
    std::vector<std::pair<std::string, std::optional<std::string>>> savedEnvironment_;
};

}  // namespace tessary_test
