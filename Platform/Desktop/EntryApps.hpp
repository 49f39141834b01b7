#pragma once

// The apps of a Linux desktop as its XDG desktop entries give them, whatever
// lists the running ones: the installed apps, their icons, which entry a
// running process is, and starting an app from its entry.

#include "Platform/Codec/Bytes.hpp"
#include "Platform/Desktop/Desktop.hpp"
#include "Platform/Desktop/DesktopEntries.hpp"

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform::entry_apps {

// The installed apps a desktop shows (NoDisplay entries left out).
std::vector<InstalledApp> installed();
std::optional<DesktopEntry> find(const std::string& bundleID);
// The entry's icon as a PNG of side x side pixels.
std::optional<Bytes> icon(const std::string& bundleID, int side);
// The running process as an app: matched to an entry by its window class or
// instance (on Wayland its app ID) against StartupWMClass, then against the
// entry's ID, then by its executable against the entry's program; without a
// match named by its class.
RunningApp describe(pid_t pid, const std::string& windowClass, const std::string& instance,
                    const std::vector<DesktopEntry>& entries);
// Starts the entry's program on its own, with `environment` ("NAME=value")
// over ours; its file name without ".desktop", or nothing when there is no
// such entry or it cannot start.
std::optional<std::string> start(const std::string& bundleID, const std::vector<std::string>& environment);

}  // namespace platform::entry_apps
