#pragma once

// The session bus that the desktops of our virtual displays, the apps on them
// and this process talk on (the accessibility bus is found through it). The
// user's own when there is one; else a private one this process starts once,
// for all its displays, and ends when it exits.

#include <filesystem>
#include <string>

namespace platform::SessionBus {

// True when a session bus is there (afterwards). `note` says what was done
// when a private bus was started or could not be. A private bus is tried once
// a run (until end()): later calls give the first answer and change nothing,
// so that the environment is written only by the first call, which the host
// makes before it starts any thread.
bool ensure(std::string& note);

// The runtime folder of the private bus this process started; empty when
// none runs.
std::string runtimeFolder();

// Ends the private bus this process started, if any, and removes its folder:
// for the way out of a process that ends without tearing itself down.
void end();

// Removes the folders that private buses of processes now gone left in
// `temporary` (killed, they could not remove them); a running process's
// folder is never touched.
void removeLeftovers(const std::filesystem::path& temporary = "/tmp");

}  // namespace platform::SessionBus
