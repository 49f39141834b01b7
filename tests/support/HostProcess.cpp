/*
 * Runs the host, or another program beside it, as a child with a controlled environment and
 * collects its output through one pipe. The constructor spawns, and pump() is the single place
 * that reads the pipe; waitForOutput() and wait() both call it, so output gathers in output_ only
 * while one of them runs. pid_, ended_ and outFd_ say what is left to reap and close. runHost()
 * and pairingLink() wrap this for a single run.
 */
#include "tests/support/HostProcess.hpp"

#include "Platform/System/Process.hpp"

#include <cerrno>
#include <regex>
#include <chrono>
#include <regex>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tessary_test {

// Found beside the running test binary through /proc, so the working directory does not matter.
std::filesystem::path hostExecutable() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "tessary-host";
}

// The child's environment is built in layers: this process's own, then the test defaults, then
// `environment`, which wins. So the two displays are erased by default, yet a caller such as
// GnomeHost can name a WAYLAND_DISPLAY again.
HostProcess::HostProcess(const std::vector<std::string>& arguments, const std::filesystem::path& home,
                         const std::map<std::string, std::string>& environment,
                         const std::filesystem::path& executable) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        // Split at the first equals sign only: "A=b=c" is A with the value "b=c".
        if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    variables["TESSARY_ECHO_SERVICES"] = "127.0.0.1:3478";
    variables["TESSARY_GATEWAY"] = "127.0.0.1";
    variables["HOME"] = home.string();
    variables["XDG_DATA_HOME"] = (home / "data").string();
    variables["XDG_CONFIG_HOME"] = (home / "config").string();
    variables["XDG_STATE_HOME"] = (home / "state").string();
    // No test reaches the machine's own login manager: a test that wants
    // one starts a bus of its own and names it here.
    variables["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + (home / "no-system-bus").string();
    variables.erase("DISPLAY");
    variables.erase("WAYLAND_DISPLAY");
    for (const auto& [name, value] : environment) variables[name] = value;

    std::vector<std::string> envText;
    for (const auto& [name, value] : variables) envText.push_back(name + "=" + value);
    // These pointers lead into the strings of envText, so that vector must be complete before this
    // loop and outlive the spawn. The same holds for argText and argv.
    std::vector<char*> envp;
    for (auto& text : envText) envp.push_back(text.data());
    envp.push_back(nullptr);

    std::vector<std::string> argText{executable.string()};
    argText.insert(argText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& text : argText) argv.push_back(text.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of this child and any other spawned meanwhile. The
    // copies made onto 1 and 2 do not carry the flag, so the child keeps those.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    // The child starts with default signal handling whatever the test runner set.
    const platform::ChildSignals signals;
    // With -1, wait() returns -1 at once, and sendSignal() and the destructor leave kill() alone;
    // kill(-1) would signal every process it may.
    if (posix_spawn(&pid_, argv[0], &actions, signals.attributes(), argv.data(), envp.data()) != 0) pid_ = -1;
    // The parent's write end is closed next; while it stayed open, reading would never come to an
    // end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    outFd_ = pipeFds[0];
}

// Kills only a child not yet reaped, as the system may have given a reaped pid to another process.
HostProcess::~HostProcess() {
    if (pid_ > 0 && !ended_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0) ::close(outFd_);
}

// Makes at most one read, waiting up to `seconds`; 0.1 becomes 100 ms. True also when nothing came
// in that time; false means that the output has ended and the pipe is closed.
bool HostProcess::pump(double seconds) {
    if (outFd_ < 0) return false;
    pollfd fd{outFd_, POLLIN, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(seconds * 1000));
    if (ready <= 0) return true;
    char buffer[4096];
    const ssize_t n = ::read(outFd_, buffer, sizeof buffer);
    if (n <= 0) {
        ::close(outFd_);
        outFd_ = -1;
        return false;
    }
    output_.append(buffer, static_cast<std::size_t>(n));
    return true;
}

// Searches everything said since the start, so text that came earlier matches at once and text
// split across two reads is still found.
bool HostProcess::waitForOutput(const std::string& text, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (output_.find(text) == std::string::npos) {
        const double left = std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        if (!pump(std::min(left, 0.1))) return output_.find(text) != std::string::npos;
    }
    return true;
}

void HostProcess::sendSignal(int signal) {
    if (pid_ > 0 && !ended_) ::kill(pid_, signal);
}

// Returns the exit code, or 128 plus the signal number, so a SIGKILL from elsewhere gives 137. A
// child still running at the deadline is killed and gives -1. Later calls return the stored
// status.
int HostProcess::wait(double seconds) {
    if (pid_ <= 0) return -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!ended_) {
        int raw = 0;
        const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
        if (done == pid_) {
            ended_ = true;
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            break;
        }
        if (std::chrono::steady_clock::now() >= end) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            ended_ = true;
            status_ = -1;
            break;
        }
        // Reading goes on while waiting, because a child that fills the pipe would block in its
        // write and never exit.
        pump(0.05);
    }
    // The rest of the output; bounded, should a grandchild keep the pipe open.
    for (int i = 0; i < 50 && outFd_ >= 0; ++i) pump(0.1);
    return status_;
}

// Gives -1 both when the program could not start and when it ran out of time; `output` holds
// standard output and standard error together.
int runHost(const std::vector<std::string>& arguments, const std::filesystem::path& home, std::string* output,
            double seconds, const std::map<std::string, std::string>& environment) {
    HostProcess process(arguments, home, environment);
    const int status = process.wait(seconds);
    if (output) *output = process.output();
    return status;
}

// The pairing process is killed when this returns, as its object goes out of scope. `said` is
// filled before the checks, so a caller has the text to report on failure too.
std::optional<std::string> pairingLink(const std::filesystem::path& store, const std::filesystem::path& home,
                                       std::string* said) {
    HostProcess pairing({"--store-dir", store.string(), "--pair", "--no-window"}, home);
    const bool waiting = pairing.waitForOutput("Waiting for the device", 20);
    if (said) *said = pairing.output();
    std::smatch link;
    const std::string output = pairing.output();
    if (!waiting || !std::regex_search(output, link, std::regex(R"(tessary://pair\?\S+)"))) return std::nullopt;
    return link.str();
}

}  // namespace tessary_test
