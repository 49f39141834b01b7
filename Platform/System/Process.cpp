/*
 * Starts child processes with their standard streams on pipes, ends and reaps them, and reads
 * their output line by line. spawn() prepares pipes, arguments and environment before the child
 * exists, because a forked child should not allocate, then takes the fork or the posix_spawn path
 * by the options set. Waiting for a Process goes through reap(), whose reaped_ flag records that
 * the child was collected. A released output descriptor can go to a LineReader, whose thread fills
 * a queue under a mutex for next() to empty. launch() and startDetached() yield no Process, so
 * nothing here ends what they start.
 */
#include "Platform/System/Process.hpp"
#include "Platform/System/Pipes.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {
namespace {

// A pipe whose two ends are close-on-exec and lie above the standard
// descriptors, so a dup2 onto 0, 1, 2 or 3 in the child never meets itself.
bool makePipe(int ends[2]) {
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    for (int i = 0; i < 2; ++i) {
        if (ends[i] < 10) {
            // Yields the lowest free number from 10 up, still close-on-exec: an end at 4 may
            // become 10. If it fails, both ends are still open under their old numbers, and the
            // caller closes them.
            const int moved = fcntl(ends[i], F_DUPFD_CLOEXEC, 10);
            if (moved < 0) return false;
            close(ends[i]);
            ends[i] = moved;
        }
    }
    return true;
}

void closeFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Our environment with `changes` ("NAME=value") put over it.
std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
    // An entry of ours is dropped when a change has the same name, and the changes go at the end.
    // With LANG=de and HOME=/h inherited, the change LANG=C gives HOME=/h, LANG=C.
    std::vector<std::string> result;
    const auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        bool replaced = false;
        for (const auto& change : changes) replaced = replaced || nameOf(change) == nameOf(entry);
        if (!replaced) result.emplace_back(entry);
    }
    result.insert(result.end(), changes.begin(), changes.end());
    return result;
}

// The pointers lead into the strings' own storage, so the vector must stay alive and unchanged
// until exec has used them. The closing null is what exec takes as the end of the list.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// A name with a slash is checked as it stands and never looked up on PATH. Otherwise the first
// folder with an executable match wins; an empty PATH entry, as between the colons of /a::/b,
// means the current folder.
std::optional<std::string> findProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? std::optional(name) : std::nullopt;
    const char* path = std::getenv("PATH");
    std::string_view rest = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string folder(rest.substr(0, colon));
        const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

}  // namespace

ChildSignals::ChildSignals() {
    posix_spawnattr_init(&attributes_);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    // posix_spawn ignores the mask and the default set stored above unless these flags name them.
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

ChildSignals::~ChildSignals() { posix_spawnattr_destroy(&attributes_); }

void ChildSignals::resetInChild() {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    // Handlers are reset before the mask is cleared; the other way round, a signal arriving in
    // between could run one of the parent's handlers in the child. The calls for SIGKILL and
    // SIGSTOP fail, which does no harm, as those cannot be changed anyway.
    for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &byDefault, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

std::unique_ptr<Process> Process::spawn(const std::string& path, const std::vector<std::string>& arguments,
                                        const Options& options, std::string& error) {
    // An end left at -1 means that pipe was not asked for; the redirections below test for it and
    // closeFd() skips it.
    int in[2] = {-1, -1}, out[2] = {-1, -1}, extra[2] = {-1, -1}, err[2] = {-1, -1};
    auto cleanup = [&] {
        for (int* p : {in, out, extra, err}) {
            closeFd(p[0]);
            closeFd(p[1]);
        }
    };
    if ((options.pipeInput && !makePipe(in)) || (options.pipeOutput && !makePipe(out)) ||
        (options.extraOutputFd >= 3 && !makePipe(extra)) || (options.pipeError && !makePipe(err))) {
        // Read before cleanup(), whose close calls may change errno.
        error = std::strerror(errno);
        cleanup();
        return nullptr;
    }

    // The shell takes the parent's death signal (and a stop's): it passes the
    // signal on, gives the child 2 s, and then ends its whole group.
    const bool guarded = options.groupDiesWithParent && options.diesWithParent && options.ownProcessGroup;
    // `kill -KILL 0` in the script below hits the shell's whole process group, so the shell is
    // used only when the child leads a group of its own; otherwise the signal would reach ours.
    const std::string program = guarded ? "/bin/sh" : path;
    std::vector<std::string> argvStore;
    // With `sh -c`, the word after the script becomes $0 and the rest "$@", so a path /bin/x with
    // the argument "a b" reaches the program as one argument, not parsed by the shell. `<&0` is
    // needed because a shell without job control gives a background command /dev/null as its
    // input.
    if (guarded)
        argvStore = {"/bin/sh", "-c",
                     "trap 'kill -TERM $c 2>/dev/null; (sleep 2; kill -KILL 0) & wait $c; kill -KILL 0' TERM; "
                     "\"$0\" \"$@\" <&0 & c=$!; wait $c",
                     path};
    else
        argvStore.push_back(path);
    argvStore.insert(argvStore.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = pointersTo(argvStore);
    std::vector<std::string> envStore = environmentWith(options.environment);
    std::vector<char*> envp = pointersTo(envStore);

    pid_t pid = -1;
    if (options.diesWithParent || options.ownProcessGroup) {
        // posix_spawn cannot set the parent-death signal; fork and do only
        // async-signal-safe work before exec.
        const pid_t parent = getpid();
        // Opened before the fork and moved above the standard numbers like the pipe ends: dup2
        // onto its own number would leave close-on-exec set, and the child would lose that stream
        // at exec.
        int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (devNull >= 0 && devNull < 10) {
            const int moved = fcntl(devNull, F_DUPFD_CLOEXEC, 10);
            close(devNull);
            devNull = moved;
        }
        pid = fork();
        if (pid == 0) {
            ChildSignals::resetInChild();
            // The shell gets SIGTERM because its trap must run to end the group; SIGKILL cannot be
            // trapped.
            prctl(PR_SET_PDEATHSIG, guarded ? SIGTERM : SIGKILL);
            // If the parent ended between fork and prctl, its death signal would never come, so
            // the child leaves by itself.
            if (getppid() != parent) _exit(127);
            if (options.ownProcessGroup) setpgid(0, 0);
            // The copies dup2 makes are not close-on-exec, so they survive execve while the
            // original pipe ends vanish with it.
            if (in[0] >= 0) dup2(in[0], 0);
            if (out[1] >= 0) dup2(out[1], 1);
            else if (options.discardOutput && devNull >= 0) dup2(devNull, 1);
            if (extra[1] >= 0) dup2(extra[1], options.extraOutputFd);
            if (err[1] >= 0) dup2(err[1], 2);
            else if (!options.inheritStandardError && devNull >= 0) dup2(devNull, 2);
            execve(program.c_str(), argv.data(), envp.data());
            // A failed exec shows here only as exit status 127; spawn() still returns a Process.
            _exit(127);
        }
        if (devNull >= 0) close(devNull);
        if (pid < 0) {
            error = std::strerror(errno);
            cleanup();
            return nullptr;
        }
    } else {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (in[0] >= 0) posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        if (out[1] >= 0) posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        else if (options.discardOutput) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        if (extra[1] >= 0) posix_spawn_file_actions_adddup2(&actions, extra[1], options.extraOutputFd);
        if (err[1] >= 0) posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        else if (!options.inheritStandardError) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const ChildSignals signals;
        const int rc = posix_spawn(&pid, path.c_str(), &actions, signals.attributes(), argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            // posix_spawn returns its error number instead of setting errno.
            error = std::strerror(rc);
            cleanup();
            return nullptr;
        }
    }

    std::unique_ptr<Process> process(new Process());
    process->pid_ = pid;
    // The child's ends must be closed on our side. If we kept the write end of its output, a
    // reader would never see the end of that output, even after the child is gone.
    closeFd(in[0]);
    closeFd(out[1]);
    closeFd(extra[1]);
    closeFd(err[1]);
    process->errorFd_ = err[0];
    process->inputFd_ = in[1];
    process->outputFd_ = out[0];
    process->extraFd_ = extra[0];
    return process;
}

bool Process::launch(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> argvStore{program};
    argvStore.insert(argvStore.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    const ChildSignals signals;
    pid_t pid = -1;
    // Without file actions the child shares our standard streams.
    return posix_spawnp(&pid, program.c_str(), nullptr, signals.attributes(), argv.data(), environ) == 0;
}

std::optional<std::string> Process::ownExecutable() {
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return std::nullopt;
    // readlink adds no terminating zero, so the length it returns bounds the string.
    return std::string(buffer, static_cast<std::size_t>(n));
}

// Closing the input first gives a child that reads it an end of input. With no grace, end() sends
// SIGTERM and, unless the child is gone at once, SIGKILL, then blocks until it is reaped.
Process::~Process() {
    closeInput();
    if (!reaped_) end(std::chrono::milliseconds(0));
    closeFd(outputFd_);
    closeFd(extraFd_);
    closeFd(errorFd_);
}

// A pipe may take only part of the text, so the loop goes on with the rest; it can block while the
// child does not read. On false, some of the text may already have been written.
bool Process::write(std::string_view text) {
    if (inputFd_ < 0) return false;
    while (!text.empty()) {
        const long n = writeToPipe(inputFd_, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void Process::closeInput() { closeFd(inputFd_); }

// Forgetting the number here keeps the destructor from closing a descriptor that now belongs to
// the caller.
int Process::releaseOutputFd() {
    const int fd = outputFd_;
    outputFd_ = -1;
    return fd;
}

int Process::releaseExtraFd() {
    const int fd = extraFd_;
    extraFd_ = -1;
    return fd;
}

int Process::releaseErrorFd() {
    const int fd = errorFd_;
    errorFd_ = -1;
    return fd;
}

// Collects the child at most once and stores its status: exit code 3 gives 3, an end by SIGKILL
// (9) gives 128 + 9 = 137. ECHILD means the child can no longer be waited for, so it counts as
// ended with status -1. Without `block`, a child still running gives false.
bool Process::reap(bool block) {
    if (reaped_) return true;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
        reaped_ = true;
        status_ = r == pid_ ? (WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) : -1;
    }
    return reaped_;
}

bool Process::isRunning() { return !reap(false); }

// Does not look at the child itself: a status appears only after isRunning(), waitFor() or one of
// the end calls has reaped it.
std::optional<int> Process::exitStatus() const {
    if (!reaped_) return std::nullopt;
    return status_;
}

// Polls every 5 ms, testing the child before the deadline, so a timeout of 0 still checks once.
bool Process::waitFor(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!reap(false)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void Process::terminate() {
    // Once the child is reaped, the system may give its pid to another process, which this would
    // hit.
    if (!reaped_) ::kill(pid_, SIGTERM);
}

void Process::kill() {
    if (!reaped_) ::kill(pid_, SIGKILL);
}

void Process::end(std::chrono::milliseconds grace) {
    if (reap(false)) return;
    terminate();
    if (waitFor(grace)) return;
    kill();
    reap(true);
}

void Process::endGroup(std::chrono::milliseconds grace) {
    // The group outlives its leader while members remain, so it is signalled
    // even when the leader has ended already.
    ::kill(-pid_, SIGTERM);
    if (!waitFor(grace)) ::kill(pid_, SIGKILL);
    reap(true);
    // Members that stayed behind the leader get a moment, then the hard end.
    const auto deadline = std::chrono::steady_clock::now() + grace;
    // Signal 0 delivers nothing and only asks whether the group still has members. This wait comes
    // on top of the one for the leader, so a grace of 1 s can take about 2 s in all.
    while (::kill(-pid_, 0) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(-pid_, SIGKILL);
}

bool Process::startDetached(const std::string& path, const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment, std::string& error) {
    // Looked up before the fork, as the search allocates; argv[0] stays `path` as it was given.
    const auto program = findProgram(path);
    if (!program) {
        error = path + " was not found";
        return false;
    }
    std::vector<std::string> argvStore{path};
    argvStore.insert(argvStore.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = pointersTo(argvStore);
    std::vector<std::string> envStore = environmentWith(environment);
    std::vector<char*> envp = pointersTo(envStore);
    // The grandchild reports a failed exec through this pipe; a successful
    // exec closes it empty.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return false;
    }
    const pid_t middle = fork();
    if (middle == 0) {
        setsid();
        // The middle process exits at once, so the grandchild is adopted by another process and is
        // not ours to reap. Not being the session's leader, it also does not gain a controlling
        // terminal by opening one.
        if (fork() != 0) _exit(0);
        ChildSignals::resetInChild();
        const int devNull = open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            dup2(devNull, 0);
            dup2(devNull, 1);
            dup2(devNull, 2);
            if (devNull > 2) close(devNull);
        }
        execve(program->c_str(), argv.data(), envp.data());
        const int code = errno;
        [[maybe_unused]] auto n = ::write(report[1], &code, sizeof code);
        _exit(127);
    }
    // While our own write end stayed open, the read below would never see the end of the pipe.
    close(report[1]);
    if (middle < 0) {
        error = std::strerror(errno);
        close(report[0]);
        return false;
    }
    while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    int code = 0;
    ssize_t n;
    do {
        n = read(report[0], &code, sizeof code);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    // A full int is the errno of the failed exec; an end of file (0 bytes) means that exec closed
    // the pipe.
    if (n == static_cast<ssize_t>(sizeof code)) {
        error = std::strerror(code);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------

LineReader::LineReader(int fd) : fd_(fd) {
    if (pipe2(wakeFd_, O_CLOEXEC) != 0) wakeFd_[0] = wakeFd_[1] = -1;
    // Started last, because run() uses the wake pipe without a lock.
    thread_ = std::thread([this] { run(); });
}

LineReader::~LineReader() {
    if (wakeFd_[1] >= 0) {
        const char byte = 0;
        [[maybe_unused]] auto n = ::write(wakeFd_[1], &byte, 1);
    }
    // The byte above makes poll() return; the descriptors are closed only after the join, so that
    // the thread never polls a number already closed or reused.
    if (thread_.joinable()) thread_.join();
    closeFd(wakeFd_[0]);
    closeFd(wakeFd_[1]);
    closeFd(fd_);
}

void LineReader::run() {
    std::string pending;
    char chunk[4096];
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
        const int r = poll(fds, wakeFd_[0] >= 0 ? 2 : 1, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Tested before the data, so a release stops the thread even while the writer keeps
        // sending.
        if (fds[1].revents) break;
        if (!fds[0].revents) continue;
        const ssize_t n = read(fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(chunk, static_cast<std::size_t>(n));
        std::size_t start = 0, newline;
        std::vector<std::string> complete;
        while ((newline = pending.find('\n', start)) != std::string::npos) {
            complete.push_back(repairUtf8(std::string_view(pending).substr(start, newline - start)));
            start = newline + 1;
        }
        // Keeps the unfinished tail for the next read: "ab\ncd" queues "ab" and leaves "cd". As
        // repair works on whole lines, a character split between two reads is joined before it is
        // checked.
        pending.erase(0, start);
        if (!complete.empty()) {
            std::lock_guard lock(mutex_);
            for (auto& line : complete) lines_.push_back(std::move(line));
            changed_.notify_all();
        }
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
}

std::optional<std::string> LineReader::next(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Lines queued before the end are still handed out after it; nothing comes back early only
    // when the queue is empty and the reader has ended.
    changed_.wait_for(lock, timeout, [&] { return !lines_.empty() || ended_; });
    if (lines_.empty()) return std::nullopt;
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
}

bool LineReader::ended() {
    std::lock_guard lock(mutex_);
    return ended_ && lines_.empty();
}

// ---------------------------------------------------------------------------

std::vector<std::string> splitWords(std::string_view line) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        // Blanks at the end of the line leave an empty range here, which is dropped: "  a  b "
        // gives "a" and "b". Only the space separates, so a tab stays inside its word.
        if (i > start) words.emplace_back(line.substr(start, i - start));
    }
    return words;
}

std::string repairUtf8(std::string_view bytes) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < bytes.size()) {
        const unsigned char c = at(i);
        std::size_t length = 0;
        // The smallest code that needs this length; a smaller one is an overlong form, as C0 80,
        // which decodes to 0.
        std::uint32_t min = 0;
        if (c < 0x80) length = 1;
        else if ((c & 0xE0) == 0xC0) length = 2, min = 0x80;
        else if ((c & 0xF0) == 0xE0) length = 3, min = 0x800;
        else if ((c & 0xF8) == 0xF0) length = 4, min = 0x10000;
        bool valid = length > 0 && i + length <= bytes.size();
        // The mask keeps the lead byte's payload: 0x7F >> 3 = 0x0F turns E2 into 2. The loop then
        // adds 6 bits per byte, so E2 82 AC goes 0x2, 0x82, 0x20AC.
        std::uint32_t code = length == 1 ? c : (c & (0x7F >> length));
        for (std::size_t k = 1; valid && k < length; ++k) {
            if ((at(i + k) & 0xC0) != 0x80) valid = false;
            else code = (code << 6) | (at(i + k) & 0x3F);
        }
        if (valid && length > 1 && (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) valid = false;
        if (valid) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            out.append(replacement);
            // Skips a single byte, so that a valid character right after a broken start survives:
            // E2 41 gives U+FFFD and then "A".
            ++i;
        }
    }
    return out;
}

}  // namespace platform
