#pragma once

// The apps the client can switch between: the running ones in switching
// order (the front app, then by their frontmost window), the installed ones
// on request, their icons, and bringing one to the front (starting it when
// it does not run). Stateless; the desktop is the session display's.

#include "Ostrel/Messages/AppList.hpp"
#include "Platform/Desktop/Desktop.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorlane::AppSwitcher {

constexpr std::size_t maxNameCharacters = 120;
constexpr std::size_t maxIDCharacters = 120;
constexpr std::size_t maxEntries = 400;

ostrel::AppList list(platform::Desktop& desktop, std::uint16_t requestID, bool all);
std::vector<ostrel::AppList::Entry> installedApps(platform::Desktop& desktop);
std::optional<ostrel::Bytes> icon(platform::Desktop& desktop, const std::string& bundleID, int side);
// The app's name, or nothing when it is not on this computer.
std::optional<std::string> bringToFront(platform::Desktop& desktop, const std::string& bundleID);
// The name of the app in front, when one is and has a name.
std::optional<std::string> frontmostName(platform::Desktop& desktop);

}  // namespace vorlane::AppSwitcher
