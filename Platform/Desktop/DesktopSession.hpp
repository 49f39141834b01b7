#pragma once

// The desktop on one of our X servers: what a fresh X server of a remote
// desktop runs so that a client finds something to use on it. The user's X
// session start file ("~/.xsession") when it is executable, else a window
// manager that keeps the EWMH lists (openbox). It ends with this object, its
// whole process group with it, and dies with the thread that started it.

#include "Platform/System/Process.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class DesktopSession {
public:
    // Starts the desktop on `xDisplay` (":N") with the cookie file
    // `authFile`, drawn at `scale` pixels per point, and waits (at most 3 s) until its window manager maps
    // windows. Nothing when no desktop could be started; `problem` then says
    // why, in a few words. A desktop that runs but whose window manager did
    // not come up is returned with `problem` set.
    static std::unique_ptr<DesktopSession> start(const std::string& xDisplay, const std::string& authFile, int scale,
                                                 std::string& problem);

    // What makes an app draw at `scale` pixels per point: empty at 1x, where
    // apps are left as they are.
    static std::vector<std::string> scaleEnvironment(int scale);
    // Tells the X server's resources (RESOURCE_MANAGER) the scale: the font
    // resolution and cursor size apps read there. At 1x they are removed.
    static bool setScaleResources(const std::string& xDisplay, const std::string& authFile, int scale);

    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    pid_t pid() const { return process_->pid(); }
    int scale() const { return scale_; }
    // False once the desktop's first process has ended.
    bool isRunning() { return process_->isRunning(); }
    // The program that runs as the desktop (the start file or the window manager).
    const std::string& program() const { return program_; }

private:
    DesktopSession() = default;
    std::unique_ptr<Process> process_;
    std::string program_;
    int scale_ = 1;
};

}  // namespace platform
