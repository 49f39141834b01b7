#pragma once

// Starting the host when the user logs in: one login item of our own (an
// autostart entry that starts this app's executable), registered and
// unregistered from the menu, the setup window and the command line.

#include "Platform/Desktop/Login.hpp"

#include <string>

namespace vorlane::StartAtLogin {

// The item's file name and the name of the app's own desktop entry, which a
// user may have put among the autostart entries too.
inline constexpr const char* agentFileName = "com.pellworth.tessary.host.desktop";
inline constexpr const char* appEntryFileName = "tessary-host.desktop";

// Made once on first use, for the executable of this process.
platform::LoginItem& agent();
// The app's own entry in the autostart folder, if any.
platform::LoginItem& mainApp();

// On: registers the agent, then unregisters the app's own entry when it is
// enabled, so that the host never starts twice. Off: unregisters the agent.
// Throws std::system_error.
void set(bool on);
void set(bool on, platform::LoginItem& agent, platform::LoginItem& mainApp);

// What the command line prints after "Start at Login: ".
std::string statusText(platform::LoginItemStatus status);

}  // namespace vorlane::StartAtLogin
