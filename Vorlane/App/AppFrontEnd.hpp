#pragma once

// How the entry reaches the app's user interface without knowing how it is
// drawn: main() hands in the Qt renderer; builds and tests without one leave
// these empty.

#include "Platform/Dispatch/AsioDispatcher.hpp"
#include "Platform/Codec/Bytes.hpp"
#include "Vorlane/App/HostAppDelegate.hpp"

#include <functional>
#include <optional>
#include <string>

namespace vorlane {

struct AppFrontEnd {
    // Whether the desktop can show the app at all (a display to connect to).
    std::function<bool()> canShow;
    // Runs the menu-bar app on this thread until it quits; MAIN runs inside
    // it. Returns the process's exit status.
    std::function<int(HostAppSetup setup, platform::AsioDispatcher& dispatcher)> runApp;
    // The setup window with the preview's sample state, drawn off screen at
    // scale 2 as PNG; nothing when it cannot be drawn.
    std::function<std::optional<platform::Bytes>()> drawSetupPreview;
};

}  // namespace vorlane
