#include "Platform/Desktop/DesktopEntries.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

namespace platform::DesktopEntries {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> splitColons(std::string_view text) {
    std::vector<std::string> parts;
    while (!text.empty()) {
        const auto colon = text.find(':');
        if (colon != 0) parts.emplace_back(text.substr(0, colon));
        if (colon == std::string_view::npos) break;
        text.remove_prefix(colon + 1);
    }
    return parts;
}

// The escapes of a string value: \s \n \t \r \\.
std::string unescapeValue(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char next = value[++i];
        switch (next) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            default: out += '\\', out += next;
        }
    }
    return out;
}

void addEntries(const fs::path& folder, const fs::path& applications, std::set<std::string>& seen,
                std::vector<DesktopEntry>& out) {
    std::error_code error;
    std::vector<fs::path> items;
    for (const auto& item : fs::directory_iterator(folder, error)) items.push_back(item.path());
    std::sort(items.begin(), items.end());
    for (const auto& item : items) {
        if (fs::is_directory(item, error)) {
            addEntries(item, applications, seen, out);
            continue;
        }
        if (item.extension() != ".desktop") continue;
        std::string id = item.lexically_relative(applications).string();
        std::replace(id.begin(), id.end(), '/', '-');
        if (!seen.insert(id).second) continue;
        auto entry = read(item, id);
        if (entry && !entry->hidden) out.push_back(std::move(*entry));
    }
}

}  // namespace

std::vector<fs::path> dataFolders() {
    std::vector<fs::path> folders;
    const char* home = std::getenv("XDG_DATA_HOME");
    if (home && *home) folders.emplace_back(home);
    else if (const char* user = std::getenv("HOME"); user && *user) folders.push_back(fs::path(user) / ".local/share");
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    for (const auto& d : splitColons(dirs && *dirs ? dirs : "/usr/local/share:/usr/share")) folders.emplace_back(d);
    return folders;
}

std::optional<DesktopEntry> read(const fs::path& file, std::string id) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    DesktopEntry entry;
    entry.id = std::move(id);
    entry.path = file;
    std::string line, type;
    bool inMain = false, sawMain = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            inMain = line == "[Desktop Entry]";
            sawMain = sawMain || inMain;
            continue;
        }
        if (!inMain) continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string key = line.substr(0, equals);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        std::string value = line.substr(equals + 1);
        value.erase(0, value.find_first_not_of(' ') == std::string::npos ? value.size() : value.find_first_not_of(' '));
        if (key == "Type") type = value;
        else if (key == "Name") entry.name = unescapeValue(value);
        else if (key == "Exec") entry.exec = unescapeValue(value);
        else if (key == "Icon") entry.icon = unescapeValue(value);
        else if (key == "StartupWMClass") entry.startupWMClass = unescapeValue(value);
        else if (key == "Hidden") entry.hidden = value == "true";
        else if (key == "NoDisplay") entry.noDisplay = value == "true";
    }
    if (!sawMain || type != "Application" || entry.name.empty()) return std::nullopt;
    return entry;
}

std::vector<DesktopEntry> all() {
    std::vector<DesktopEntry> out;
    std::set<std::string> seen;
    for (const auto& data : dataFolders()) {
        const fs::path applications = data / "applications";
        addEntries(applications, applications, seen, out);
    }
    return out;
}

std::optional<std::vector<std::string>> parseExec(std::string_view exec) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false, onlyFieldCode = false;
    const auto finish = [&] {
        if (inWord && !onlyFieldCode) words.push_back(word);
        word.clear();
        inWord = quoted = onlyFieldCode = false;
    };
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\') {
                if (i + 1 == exec.size()) return std::nullopt;
                const char next = exec[++i];
                if (next != '"' && next != '`' && next != '$' && next != '\\') return std::nullopt;
                word += next;
            } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
                word += '%';
                ++i;
            } else {
                word += c;
            }
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n') {
            finish();
            continue;
        }
        if (!inWord) {
            inWord = true;
            onlyFieldCode = c == '%';
        }
        if (c == '"') {
            quoted = true;
            onlyFieldCode = false;
        } else if (c == '%') {
            if (i + 1 == exec.size()) return std::nullopt;
            const char code = exec[++i];
            if (code == '%') {
                word += '%';
                onlyFieldCode = false;
            }
            // Every other field code stands for what the host has none of
            // (files, URLs, the icon, the entry itself): it goes.
        } else {
            word += c;
            onlyFieldCode = false;
        }
    }
    if (quoted) return std::nullopt;
    finish();
    if (words.empty() || words.front().empty()) return std::nullopt;
    return words;
}

std::optional<fs::path> findIcon(const std::string& icon, int side) {
    if (icon.empty()) return std::nullopt;
    std::error_code error;
    if (icon.front() == '/') {
        if (fs::path(icon).extension() == ".png" && fs::is_regular_file(icon, error)) return fs::path(icon);
        return std::nullopt;
    }
    // Sizes of the hicolor theme's "NxN" folders that hold the icon.
    std::map<int, fs::path> bySize;
    std::optional<fs::path> pixmap;
    for (const auto& data : dataFolders()) {
        const fs::path theme = data / "icons" / "hicolor";
        for (const auto& folder : fs::directory_iterator(theme, error)) {
            const std::string name = folder.path().filename().string();
            const int size = std::atoi(name.c_str());
            const fs::path file = folder.path() / "apps" / (icon + ".png");
            if (size > 0 && !bySize.contains(size) && fs::is_regular_file(file, error)) bySize.emplace(size, file);
        }
        const fs::path other = data / "pixmaps" / (icon + ".png");
        if (!pixmap && fs::is_regular_file(other, error)) pixmap = other;
    }
    if (bySize.empty()) return pixmap;
    const auto atLeast = bySize.lower_bound(side);
    return atLeast != bySize.end() ? atLeast->second : bySize.rbegin()->second;
}

}  // namespace platform::DesktopEntries
