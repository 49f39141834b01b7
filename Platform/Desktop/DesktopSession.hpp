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

namespace platform {

class DesktopSession {
public:
    // Starts the desktop on `xDisplay` (":N") with the cookie file
    // `authFile` and waits (at most 3 s) until its window manager maps
    // windows. Nothing when no desktop could be started; `problem` then says
    // why, in a few words. A desktop that runs but whose window manager did
    // not come up is returned with `problem` set.
    static std::unique_ptr<DesktopSession> start(const std::string& xDisplay, const std::string& authFile,
                                                 std::string& problem);

    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    pid_t pid() const { return process_->pid(); }
    // The program that runs as the desktop (the start file or the window manager).
    const std::string& program() const { return program_; }

private:
    DesktopSession() = default;
    std::unique_ptr<Process> process_;
    std::string program_;
};

}  // namespace platform
