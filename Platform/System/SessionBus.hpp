#pragma once

// The session bus that the desktops of our virtual displays, the apps on them
// and this process talk on (the accessibility bus is found through it). The
// user's own when there is one; else a private one this process starts once,
// for all its displays, and ends when it exits.

#include <string>

namespace platform::SessionBus {

// True when a session bus is there (afterwards). `note` says what was done
// when a private bus was started or could not be.
bool ensure(std::string& note);

}  // namespace platform::SessionBus
