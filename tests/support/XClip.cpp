/*
 * Runs the xclip program as a child process, either to own a selection or to read one, on the
 * display named by an XDisplayAccess. Both directions go through one spawn helper, which builds
 * the child's environment and wires its standard streams. Copying feeds xclip from a temporary
 * file that lives as long as the XClipCopy object; pasting reads a pipe until end of file or a
 * deadline. Children that must be stopped early are ended and reaped through endChild.
 */
#include "tests/support/XClip.hpp"

#include "tests/support/XvfbServer.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tessary_test {

namespace {

// The inherited DISPLAY and XAUTHORITY are dropped before ours are appended, because a lookup
// among duplicates would normally find the earlier, inherited entry.
std::vector<std::string> environmentFor(const XDisplayAccess& access) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.starts_with("DISPLAY=") || entry.starts_with("XAUTHORITY=")) continue;
        out.push_back(entry);
    }
    out.push_back("DISPLAY=" + access.display);
    // Without a cookie file of ours, none at all rather than the user's.
    out.push_back("XAUTHORITY=" + (access.authFile.empty() ? std::string("/dev/null") : access.authFile));
    return out;
}

// Returns the child's pid, or -1 when it could not be started. A negative inFd or outFd connects
// that stream to /dev/null. The caller keeps its descriptors and closes them itself.
pid_t spawn(const std::vector<std::string>& arguments, const XDisplayAccess& access, int inFd, int outFd) {
    auto environment = environmentFor(access);
    std::vector<char*> argv, envp;
    // argv and envp hold pointers into args and environment, so both vectors must be complete
    // before the loops and stay alive until posix_spawnp returns.
    auto args = arguments;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (inFd >= 0) posix_spawn_file_actions_adddup2(&actions, inFd, 0);
    else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (outFd >= 0) posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "xclip", &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

}  // namespace

XClipCopy::XClipCopy(const XDisplayAccess& access, const std::vector<std::uint8_t>& data, const std::string& target,
                     const std::string& selection) {
    // A writable array, because mkstemp replaces the X's in place; input_ takes the name only
    // afterwards.
    char name[] = "/tmp/tessary-xclip-XXXXXX";
    const int fd = mkstemp(name);
    // pid_ stays -1 and input_ empty, so started() is false and the destructor has nothing to
    // undo.
    if (fd < 0) return;
    input_ = name;
    std::size_t done = 0;
    // One write may take fewer bytes than asked, so the loop goes on from what was done.
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // The child's stdin shares this file offset; without the rewind xclip would start at the end
    // and read nothing.
    lseek(fd, 0, SEEK_SET);
    // In the foreground (-quiet), so that the test owns the process and ends it.
    pid_ = spawn({"xclip", "-quiet", "-selection", selection, "-t", target, "-i"}, access, fd, -1);
    close(fd);
}

XClipCopy::~XClipCopy() {
    endChild(pid_, 1);
    if (!input_.empty()) std::filesystem::remove(input_);
}

std::optional<std::vector<std::uint8_t>> xclipPaste(const XDisplayAccess& access, const std::string& target,
                                                    const std::string& selection, double seconds) {
    int fds[2];
    if (pipe(fds) != 0) return std::nullopt;
    const pid_t pid = spawn({"xclip", "-selection", selection, "-o", "-t", target}, access, -1, fds[1]);
    // While the parent held a write end, read could never report end of file.
    close(fds[1]);
    if (pid <= 0) {
        close(fds[0]);
        return std::nullopt;
    }
    std::vector<std::uint8_t> out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // Tells end of file from a passed deadline: only a fully read paste may be returned.
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        // Waits in slices of 50 ms so that the deadline is looked at even when xclip stays silent.
        if (poll(&p, 1, 50) <= 0) continue;
        std::uint8_t buffer[65536];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) closed = true;
        else out.insert(out.end(), buffer, buffer + n);
    }
    close(fds[0]);
    if (!closed) {
        endChild(pid, 1);
        return std::nullopt;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Whatever was read is dropped when xclip did not exit with 0, so an empty value means an
    // empty paste and not a failed one.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

std::optional<std::vector<std::uint8_t>> xclipPasteOnceOwned(const XDisplayAccess& access, const std::string& target,
                                                             const std::string& selection, double seconds) {
    // One paste is tried whatever `seconds` is; the deadline is looked at between attempts.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    auto pasted = xclipPaste(access, target, selection, 3);
    while (!pasted && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pasted = xclipPaste(access, target, selection, 3);
    }
    return pasted;
}

}  // namespace tessary_test
