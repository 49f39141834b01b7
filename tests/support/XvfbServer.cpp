/*
 * Starts Xvfb as a child process, lets it choose a display number and reads that number back
 * through a pipe. Success sets display_; failure leaves it empty and puts the reason into error_.
 * endChild, which the destructor uses, both stops a child and reaps it.
 */
#include "tests/support/XvfbServer.hpp"

#include <cerrno>
#include <fcntl.h>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tessary_test {

XvfbServer::XvfbServer(int width, int height, const std::string& authFile) {
    int fds[2];
    if (pipe(fds) != 0) {
        error_ = "pipe failed";
        return;
    }
    // The pipe's ends are not close-on-exec, so the server inherits the write end under this same
    // number.
    std::string fd = std::to_string(fds[1]);
    // Width, height and depth: 1024 and 768 give "1024x768x24".
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // -noreset: a server that resets when its last client leaves refuses
    // connections for a moment, which tests that reconnect would trip over.
    std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-nolisten", "tcp", "-noreset", "-screen", "0", screen};
    if (!authFile.empty()) {
        args.push_back("-auth");
        args.push_back(authFile);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With our copy of the write end closed, a server that exits early shows as end of file
    // instead of using up the whole wait.
    close(fds[1]);
    if (spawned != 0) {
        // The pid is not defined after a failed spawn; -1 keeps the destructor from signalling
        // some other process.
        pid_ = -1;
        close(fds[0]);
        error_ = "Xvfb could not be started (is the xvfb package installed?)";
        return;
    }
    // The server writes its display number once it accepts connections.
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char c = 0;
        ssize_t n = read(fds[0], &c, 1);
        if (n <= 0 || c == '\n') break;
        number.push_back(c);
    }
    close(fds[0]);
    // pid_ is kept here, so the destructor still ends a server that runs but never answered.
    if (number.empty()) {
        error_ = "Xvfb gave no display number within 15 s";
        return;
    }
    display_ = ":" + number;
}

void endChild(pid_t pid, double seconds) {
    // To kill, 0 means the caller's own process group and -1 every process it may signal, so
    // neither may get through.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        // A pid returned here means the child has been reaped; it must not be signalled again, as
        // the number may be reused.
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    // SIGKILL cannot be caught, so this wait is short, and it leaves no zombie.
    waitpid(pid, nullptr, 0);
}

XvfbServer::~XvfbServer() { endChild(pid_); }

}  // namespace tessary_test
