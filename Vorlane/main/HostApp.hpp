#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorlane::HostApp {

// The running executable lies at <name>.app/Contents/MacOS/<executable>.
bool isBundled();
bool isBundledPath(const std::filesystem::path& executable);

// The machine's pretty name ("/etc/machine-info"), else its host name, else "Mac".
std::string localizedName();
// PRETTY_HOSTNAME of a machine-info text, unquoted; nothing when absent or empty.
std::optional<std::string> prettyHostName(std::string_view machineInfo);

// The network host name of this process's machine as a client would reach it:
// Avahi's ".local" name where its daemon runs, else the bare host name.
std::string networkHostName();

// The folder of the app's "host.log": $XDG_STATE_HOME/Merisk (default ~/.local/state).
std::filesystem::path logFolder();

}  // namespace vorlane::HostApp
