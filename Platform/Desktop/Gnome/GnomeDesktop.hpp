#pragma once

// The user's GNOME desktop on Wayland as the host can see it from outside:
// Wayland tells no other program about windows, so the running apps and
// their windows are those the accessibility bus lists (each app's process,
// name and top-level windows with their titles and sizes), matched to the
// desktop entries as on X11; the app in front is the one whose window is
// active. Choosing an app starts it again through its entry, which makes a
// running single-instance app (GTK's rule) raise its window; windows cannot
// be moved or raised one by one. Window pictures need the shell's own window
// numbers: where its introspection does not answer us, there are none, and
// one log line says so.

#include "Platform/Desktop/Desktop.hpp"

#include <functional>
#include <memory>
#include <string_view>

namespace platform {

class GnomeBus;

using DesktopLog = std::function<void(std::string_view)>;

// `bus` may be null (no pictures are asked for then).
std::shared_ptr<Desktop> makeGnomeDesktop(std::shared_ptr<GnomeBus> bus, DesktopLog log);

}  // namespace platform
