/*
 * Drives wl-copy and wl-paste as child processes inside a test session's environment. Copying
 * feeds the bytes through a pipe and keeps the process for as long as the WlCopy object lives.
 * Both paste functions go through one helper that collects the output up to a deadline and gives
 * nothing on any failure.
 */
#include "tests/support/WlClipboard.hpp"

#include <chrono>
#include <cstdlib>
#include <poll.h>
#include <unistd.h>

namespace tessary_test {

using namespace std::chrono_literals;

namespace {

// Turns the session's variables into NAME=value entries, so the tools reach that session's
// display.
platform::Process::Options optionsFor(const GnomeSession& session) {
    platform::Process::Options options;
    options.diesWithParent = true;
    for (const auto& [name, value] : session.environment()) options.environment.push_back(name + "=" + value);
    return options;
}

// What wl-paste with `arguments` prints, read to its end.
std::optional<std::vector<std::uint8_t>> paste(const GnomeSession& session, const std::vector<std::string>& arguments,
                                               double seconds) {
    auto options = optionsFor(session);
    options.pipeOutput = true;
    std::string failure;
    auto process = platform::Process::spawn("/usr/bin/wl-paste", arguments, options, failure);
    if (!process) return std::nullopt;
    // From here on this function owns the descriptor and closes it after the loop.
    const int fd = process->releaseOutputFd();
    std::vector<std::uint8_t> out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        // Waits at most 50 ms at a time, so the deadline is still checked while wl-paste prints
        // nothing.
        if (::poll(&ready, 1, 50) <= 0) continue;
        std::uint8_t buffer[65536];
        // A result of 0 means the output has ended. A read error also leaves the loop, and the
        // exit status then decides.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) out.insert(out.end(), buffer, buffer + n);
        else ended = true;
    }
    ::close(fd);
    if (!ended) {
        process->end(1000ms);
        return std::nullopt;
    }
    // Bytes already read are discarded unless wl-paste also exits with 0, so an empty result means
    // a successful paste of nothing.
    if (!process->waitFor(5000ms) || process->exitStatus() != 0) return std::nullopt;
    return out;
}

}  // namespace

bool haveWlClipboard() { return ::access("/usr/bin/wl-copy", X_OK) == 0 && ::access("/usr/bin/wl-paste", X_OK) == 0; }

WlCopy::WlCopy(const GnomeSession& session, const std::vector<std::uint8_t>& data, const std::string& type) {
    auto options = optionsFor(session);
    options.pipeInput = true;
    std::string failure;
    // In the foreground, so that the test owns the process and ends it.
    process_ = platform::Process::spawn("/usr/bin/wl-copy", {"--foreground", "--type", type}, options, failure);
    if (!process_) return;
    process_->write(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    // Closing the pipe marks the end of the data; wl-copy reads its input up to that point.
    process_->closeInput();
}

WlCopy::~WlCopy() {
    if (process_) process_->end(1000ms);
}

std::optional<std::vector<std::uint8_t>> wlPaste(const GnomeSession& session, const std::string& type, double seconds) {
    // Without --no-newline, wl-paste may add a line break to text, and the bytes would differ from
    // those copied.
    return paste(session, {"--no-newline", "--type", type}, seconds);
}

std::optional<std::vector<std::string>> wlPasteTypes(const GnomeSession& session) {
    const auto listed = paste(session, {"--list-types"}, 10);
    if (!listed) return std::nullopt;
    std::vector<std::string> types;
    std::string line;
    for (const auto c : *listed) {
        if (c != '\n') {
            line.push_back(static_cast<char>(c));
        } else if (!line.empty()) {
            types.push_back(line);
            line.clear();
        }
    }
    // Keeps a last type that has no line break after it; empty lines are dropped.
    if (!line.empty()) types.push_back(line);
    return types;
}

}  // namespace tessary_test
