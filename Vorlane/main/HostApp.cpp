#include "Vorlane/main/HostApp.hpp"

#include "Platform/Network/Announcer.hpp"
#include "Platform/Store/PrivateFile.hpp"

#include <climits>
#include <unistd.h>

namespace vorlane::HostApp {

bool isBundledPath(const std::filesystem::path& executable) {
    const auto macos = executable.parent_path();
    const auto contents = macos.parent_path();
    const auto bundle = contents.parent_path();
    return macos.filename() == "MacOS" && contents.filename() == "Contents" && bundle.extension() == ".app" &&
           bundle.stem() != "";
}

bool isBundled() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return !error && isBundledPath(executable);
}

std::optional<std::string> prettyHostName(std::string_view machineInfo) {
    constexpr std::string_view key = "PRETTY_HOSTNAME=";
    while (!machineInfo.empty()) {
        const auto end = machineInfo.find('\n');
        std::string_view line = machineInfo.substr(0, end);
        machineInfo = end == std::string_view::npos ? std::string_view() : machineInfo.substr(end + 1);
        if (!line.starts_with(key)) continue;
        line.remove_prefix(key.size());
        std::string value;
        if (line.size() >= 2 && (line.front() == '"' || line.front() == '\'') && line.back() == line.front()) {
            const char quote = line.front();
            line = line.substr(1, line.size() - 2);
            for (std::size_t i = 0; i < line.size(); ++i) {
                if (quote == '"' && line[i] == '\\' && i + 1 < line.size()) ++i;
                value += line[i];
            }
        } else {
            value = std::string(line);
        }
        if (value.empty()) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

namespace {

std::string bareHostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

}  // namespace

std::string networkHostName() {
    // A phone resolves the name Avahi answers to, not the bare one.
    if (auto name = platform::avahiHostName()) return *name;
    return bareHostName();
}

std::string localizedName() {
    const platform::FileRead info = platform::readWholeFile("/etc/machine-info");
    if (info.data) {
        if (auto pretty = prettyHostName(
                std::string_view(reinterpret_cast<const char*>(info.data->data()), info.data->size())))
            return *pretty;
    }
    std::string host = bareHostName();
    return host.empty() ? "Mac" : host;
}

std::filesystem::path logFolder() { return platform::xdgFolder("XDG_STATE_HOME", ".local/state") / "Merisk"; }

}  // namespace vorlane::HostApp
