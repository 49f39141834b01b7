#include "Platform/Desktop/EntryApps.hpp"

#include "Platform/Codec/Image.hpp"
#include "Platform/Store/PrivateFile.hpp"
#include "Platform/System/Process.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace platform::entry_apps {

namespace {

namespace fs = std::filesystem;

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string withoutSuffix(const std::string& id) {
    return id.ends_with(".desktop") ? id.substr(0, id.size() - 8) : id;
}

// The executable's file name of a process.
std::string executableOf(pid_t pid) {
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (!error) return exe.filename().string();
    return {};
}

// The first program word of an Exec line, as a file name.
std::string execProgram(const std::string& exec) {
    const auto words = DesktopEntries::parseExec(exec);
    if (!words) return {};
    // "env VAR=x program ..." starts `program`.
    std::size_t at = 0;
    if (fs::path((*words)[0]).filename() == "env") {
        at = 1;
        while (at < words->size() && (*words)[at].find('=') != std::string::npos) ++at;
    }
    return at < words->size() ? fs::path((*words)[at]).filename().string() : std::string();
}

}  // namespace

std::vector<InstalledApp> installed() {
    std::vector<InstalledApp> apps;
    for (const auto& e : DesktopEntries::all())
        if (!e.noDisplay) apps.push_back({e.id, e.name});
    return apps;
}

std::optional<DesktopEntry> find(const std::string& bundleID) {
    for (auto& e : DesktopEntries::all())
        if (e.id == bundleID) return e;
    return std::nullopt;
}

std::optional<Bytes> icon(const std::string& bundleID, int side) {
    const auto entry = find(bundleID);
    if (!entry || side < 1) return std::nullopt;
    const auto file = DesktopEntries::findIcon(entry->icon, side);
    if (!file) return std::nullopt;
    const auto bytes = readWholeFile(*file);
    const auto image = bytes.data ? image::decodeBgraPng(*bytes.data) : std::nullopt;
    if (!image) return std::nullopt;
    const auto square = image::scaled(*image, side, side);
    return square ? image::encodePng(*square) : std::nullopt;
}

RunningApp describe(pid_t pid, const std::string& windowClass, const std::string& instance,
                    const std::vector<DesktopEntry>& entries) {
    RunningApp app;
    app.pid = pid;
    const DesktopEntry* match = nullptr;
    for (const auto& e : entries)
        if (!match && !e.startupWMClass.empty() && (e.startupWMClass == windowClass || e.startupWMClass == instance))
            match = &e;
    for (const auto& e : entries) {
        if (match) break;
        const std::string id = lowered(withoutSuffix(e.id));
        const std::string last = id.substr(id.rfind('.') == std::string::npos ? 0 : id.rfind('.') + 1);
        for (const auto& c : {lowered(windowClass), lowered(instance)})
            if (!c.empty() && (c == id || c == last)) match = &e;
    }
    const std::string executable = executableOf(pid);
    for (const auto& e : entries)
        if (!match && !executable.empty() && execProgram(e.exec) == executable) match = &e;
    if (match) {
        app.bundleID = match->id;
        app.localizedName = match->name;
    } else if (!windowClass.empty()) {
        app.localizedName = windowClass;
    }
    return app;
}

std::optional<std::string> start(const std::string& bundleID, const std::vector<std::string>& environment) {
    const auto entry = find(bundleID);
    if (!entry) return std::nullopt;
    const auto command = DesktopEntries::parseExec(entry->exec);
    if (!command) return std::nullopt;
    std::string error;
    const std::vector<std::string> arguments(command->begin() + 1, command->end());
    if (!Process::startDetached(command->front(), arguments, environment, error)) return std::nullopt;
    return withoutSuffix(entry->path.filename().string());
}

}  // namespace platform::entry_apps
