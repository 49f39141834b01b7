#include "Platform/DesktopSession.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

std::optional<std::string> userStartFile() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    const std::string path = std::string(home) + "/.xsession";
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || access(path.c_str(), X_OK) != 0)
        return std::nullopt;
    return path;
}

std::optional<std::string> inPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path && *path ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const auto candidate = std::filesystem::path(std::string(rest.substr(0, colon))) / program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

}  // namespace

std::unique_ptr<DesktopSession> DesktopSession::start(const std::string& xDisplay, const std::string& authFile,
                                                      std::string& problem) {
    auto program = userStartFile();
    if (!program) program = inPath("openbox");
    if (!program) {
        problem = "neither an executable ~/.xsession nor openbox was found";
        return nullptr;
    }
    Process::Options options;
    options.diesWithParent = true;
    options.ownProcessGroup = true;
    // Our standard output may be a line protocol (the display helper's).
    options.discardOutput = true;
    options.environment = {"DISPLAY=" + xDisplay, "XAUTHORITY=" + authFile};
    std::string error;
    auto process = Process::spawn(*program, {}, options, error);
    if (!process) {
        problem = *program + " could not be started: " + error;
        return nullptr;
    }
    std::unique_ptr<DesktopSession> session(new DesktopSession());
    session->process_ = std::move(process);
    session->program_ = *program;
    return session;
}

DesktopSession::~DesktopSession() { process_->endGroup(std::chrono::milliseconds(500)); }

}  // namespace platform
