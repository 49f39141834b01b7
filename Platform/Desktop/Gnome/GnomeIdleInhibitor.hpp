#pragma once

// The GNOME session manager's idle inhibitor: while it is held the session is
// not marked idle, so the screen neither blanks nor locks for lack of local
// input. Each hold has a bus connection of its own; the session manager drops
// what a connection holds when it closes, so a host that dies lets go too.

#include "Platform/Desktop/Power.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

namespace gnome_idle {

// Asks for the inhibitor (flags 8: idle) and returns at once; nothing when
// the session bus cannot be reached. A refusal that comes back later is
// told through `log`. Let go (Uninhibit) when the hold goes, without
// waiting for the answer.
std::unique_ptr<IdleHold> take(const std::string& reason, std::function<void(std::string_view)> log);

}  // namespace gnome_idle
}  // namespace platform
