#pragma once

// Where the sessions' virtual displays live, decided once at start from what
// the machine shows: the user's GNOME desktop on Wayland (its compositor's
// screen-cast interface on the session bus), an X11 desktop, or none. The
// user default "virtualDisplays" ("desktop" or "separate") overrides it.

#include "Platform/Store/Defaults.hpp"

#include <optional>
#include <string>

namespace vorlane {

enum class DesktopKind {
    gnome,     // virtual monitors of the user's GNOME session
    x11,       // RandR monitors beside the user's X11 screens
    separate,  // an X server of its own for each display, with its desktop
};

struct DesktopFacts {
    bool waylandDisplay = false;    // WAYLAND_DISPLAY is set
    bool mutterScreenCast = false;  // org.gnome.Mutter.ScreenCast answers on the session bus
    bool xDisplay = false;          // DISPLAY is set
    // The user default "virtualDisplays", as stored.
    std::optional<std::string> virtualDisplays;
};

struct DesktopChoice {
    DesktopKind kind = DesktopKind::separate;
    // The one line the start logs.
    std::string line;
};

inline constexpr const char* virtualDisplaysKey = "virtualDisplays";

// Whether this build has a backend for the X11 desktop; without one, a
// choice of it is served by separate displays.
inline constexpr bool x11DesktopBuilt = true;

DesktopChoice chooseDesktop(const DesktopFacts& facts);

// The facts of this process: its environment, the session bus (asked within
// a second) and the user default.
DesktopFacts desktopFacts(const platform::Defaults* defaults);

}  // namespace vorlane
