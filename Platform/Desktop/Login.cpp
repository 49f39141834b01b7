#include "Platform/Desktop/Login.hpp"

#include "Platform/Store/PrivateFile.hpp"

#include <string_view>
#include <unistd.h>

namespace platform {
namespace {

// The value of `key` in the file's [Desktop Entry] group.
std::optional<std::string> entryValue(std::string_view text, std::string_view key) {
    bool inMain = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with('[')) {
            inMain = line == "[Desktop Entry]";
            continue;
        }
        if (!inMain || !line.starts_with(key)) continue;
        line.remove_prefix(key.size());
        while (line.starts_with(' ')) line.remove_prefix(1);
        if (!line.starts_with('=')) continue;
        line.remove_prefix(1);
        while (line.starts_with(' ')) line.remove_prefix(1);
        return std::string(line);
    }
    return std::nullopt;
}

// The program of an Exec= line: its first word, quotes removed.
std::string programOf(const std::string& exec) {
    if (exec.starts_with('"')) {
        std::string program;
        for (std::size_t i = 1; i < exec.size() && exec[i] != '"'; ++i) {
            if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
            program += exec[i];
        }
        return program;
    }
    return exec.substr(0, exec.find(' '));
}

// Exec= quoting: the whole path in double quotes, with \ " ` $ escaped.
std::string quotedExec(const std::string& path) {
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

// Line breaks would start new keys in the file.
std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

}  // namespace

AutostartEntry::AutostartEntry(std::filesystem::path folder, std::string fileName, std::optional<Content> content)
    : folder_(std::move(folder)), fileName_(std::move(fileName)), content_(std::move(content)) {}

std::filesystem::path AutostartEntry::defaultFolder() { return xdgFolder("XDG_CONFIG_HOME", ".config") / "autostart"; }

std::string AutostartEntry::entryText(const Content& content, bool hidden) {
    std::string text = "[Desktop Entry]\nType=Application\n";
    text += "Name=" + oneLine(content.name) + "\n";
    if (!content.comment.empty()) text += "Comment=" + oneLine(content.comment) + "\n";
    text += "Exec=" + quotedExec(oneLine(content.command)) + "\n";
    text += "Terminal=false\nX-GNOME-Autostart-enabled=" + std::string(hidden ? "false" : "true") + "\n";
    if (hidden) text += "Hidden=true\n";
    return text;
}

LoginItemStatus AutostartEntry::status() const {
    const FileRead read = readWholeFile(file());
    if (!read.data) return LoginItemStatus::notRegistered;
    const std::string_view text(reinterpret_cast<const char*>(read.data->data()), read.data->size());
    if (entryValue(text, "Hidden") == "true") return LoginItemStatus::notRegistered;
    if (entryValue(text, "X-GNOME-Autostart-enabled") == "false") return LoginItemStatus::notRegistered;
    const auto exec = entryValue(text, "Exec");
    if (!exec) return LoginItemStatus::notFound;
    const std::string program = programOf(*exec);
    // A bare name is looked up on PATH at login; only a path can be checked here.
    if (program.find('/') != std::string::npos && ::access(program.c_str(), X_OK) != 0)
        return LoginItemStatus::notFound;
    return LoginItemStatus::enabled;
}

namespace {
void writeEntry(const std::filesystem::path& folder, const std::filesystem::path& file, const std::string& text) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) throw std::system_error(error, "could not make the folder " + folder.string());
    writeFilePrivately(file, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}
}  // namespace

void AutostartEntry::registerItem() {
    if (!content_) throw std::system_error(std::make_error_code(std::errc::operation_not_permitted),
                                           "this login item is not ours to write");
    writeEntry(folder_, file(), entryText(*content_, false));
}

void AutostartEntry::unregisterItem() {
    if (content_) {
        writeEntry(folder_, file(), entryText(*content_, true));
        return;
    }
    // Another program's entry: keep what it says and hide it.
    const FileRead read = readWholeFile(file());
    if (!read.data) return;
    std::string text(reinterpret_cast<const char*>(read.data->data()), read.data->size());
    // Into the main group, which may be followed by action groups.
    const std::string group = "[Desktop Entry]\n";
    const auto at = text.find(group);
    if (at == std::string::npos) text.insert(0, group + "Hidden=true\n");
    else text.insert(at + group.size(), "Hidden=true\n");
    writeEntry(folder_, file(), text);
}

void SimulatedLoginItem::registerItem() {
    if (failure_) throw std::system_error(failure_, "the login item could not be registered");
    ++registrations;
    status_ = needsApproval_ ? LoginItemStatus::requiresApproval : LoginItemStatus::enabled;
}

void SimulatedLoginItem::unregisterItem() {
    if (failure_) throw std::system_error(failure_, "the login item could not be unregistered");
    ++unregistrations;
    status_ = LoginItemStatus::notRegistered;
}

}  // namespace platform
