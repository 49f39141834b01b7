#pragma once

// XDG desktop entries: the installed apps of a Linux desktop, read by the
// freedesktop.org rules for them. An entry's desktop-file ID (its path
// below an "applications" folder, slashes made dashes) names the app.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct DesktopEntry {
    std::string id;  // "org.example.Editor.desktop"
    std::filesystem::path path;
    std::string name;
    std::string exec;
    std::string icon;
    std::string startupWMClass;
    bool hidden = false;
    bool noDisplay = false;
};

namespace DesktopEntries {

// $XDG_DATA_HOME (else ~/.local/share), then each of $XDG_DATA_DIRS (else
// /usr/local/share and /usr/share), in that order.
std::vector<std::filesystem::path> dataFolders();

// Every application entry, each ID once: the first folder that has it wins,
// also when that copy is hidden (a hidden entry takes its ID away). Hidden
// entries are left out; NoDisplay ones are kept and marked.
std::vector<DesktopEntry> all();

// One entry read from its file; nothing when it is no application entry.
std::optional<DesktopEntry> read(const std::filesystem::path& file, std::string id);

// The command line of an Exec value as program and arguments: quoting and
// escapes undone, field codes removed ("%%" becomes "%"). Nothing for a value
// that breaks the quoting rules or names no program.
std::optional<std::vector<std::string>> parseExec(std::string_view exec);

// The PNG file for an icon name or path from the icon theme (hicolor and
// pixmaps), the smallest at least `side` pixels big, else the biggest.
std::optional<std::filesystem::path> findIcon(const std::string& icon, int side);

}  // namespace DesktopEntries
}  // namespace platform
