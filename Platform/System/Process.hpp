#pragma once

// Child processes with pipes: the host starts its display helpers this way and
// the helper starts its X server. A Process always reaps its child: releasing
// one that still runs ends it hard. Children start with the default handling
// of every signal, whatever the caller blocks or ignores.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace platform {

// A child starts with no signal blocked and every signal handled by default:
// a caller that blocks or ignores the stop signals for itself (the display
// helper, the pairing command) must not pass that on, or its children could
// only be killed hard and would leave their sockets and files behind.
class ChildSignals {
public:
    ChildSignals();
    ~ChildSignals();
    ChildSignals(const ChildSignals&) = delete;
    ChildSignals& operator=(const ChildSignals&) = delete;

    // For posix_spawn.
    const posix_spawnattr_t* attributes() const { return &attributes_; }
    // In a forked child before exec: only async-signal-safe calls.
    static void resetInChild();

private:
    posix_spawnattr_t attributes_;
};

class Process {
public:
    struct Options {
        bool pipeInput = false;   // our write end becomes the child's standard input
        bool pipeOutput = false;  // our read end is the child's standard output
        // Extra descriptor of the child (number >= 3) whose write end the child gets
        // and whose read end we keep; -1 for none.
        int extraOutputFd = -1;
        // The child is killed when the thread that started it ends (Linux only).
        bool diesWithParent = false;
        // Standard error goes to the null device unless this is set.
        bool inheritStandardError = false;
        // Standard output (when not piped) goes to the null device instead of ours.
        bool discardOutput = false;
        // "NAME=value" entries set in the child's environment on top of ours.
        std::vector<std::string> environment;
        // The child leads a process group of its own, so that what it starts
        // can be ended with it (see endGroup()).
        bool ownProcessGroup = false;
        // With ownProcessGroup and diesWithParent: the whole group ends when
        // the thread that started it ends, also what the child started (a
        // parent's death signal reaches only its own child). The child then
        // runs under a shell that leads the group: a SIGTERM to it reaches
        // the child, and 2 s later at most the group is killed. Standard
        // input is passed on; the exit status is as a shell reports it.
        bool groupDiesWithParent = false;
        // Our read end is the child's standard error (overrides the above).
        bool pipeError = false;
    };

    // Starts `path` with `arguments` (without argv[0], which is `path`). On
    // failure yields nothing and puts the reason in `error`.
    static std::unique_ptr<Process> spawn(const std::string& path, const std::vector<std::string>& arguments,
                                          const Options& options, std::string& error);

    // Starts `program`, found on PATH, and leaves it to run on its own (it is
    // neither waited for nor ended); false when it could not be started.
    static bool launch(const std::string& program, const std::vector<std::string>& arguments);

    // The running program's own executable, or nothing when it cannot be found.
    static std::optional<std::string> ownExecutable();

    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }

    // Writes all of `text` to the child's standard input; false on error or
    // when the input is closed.
    bool write(std::string_view text);
    void closeInput();

    // Our end of the child's standard output (or -1); see also LineReader.
    int outputFd() const { return outputFd_; }
    int extraFd() const { return extraFd_; }
    // Hands our end of the output over to the caller, who then closes it.
    int releaseOutputFd();
    int releaseExtraFd();
    int releaseErrorFd();

    // Reaps the child when it has ended; true while it runs.
    bool isRunning();
    // The exit status (or 128 + signal) once the child has been reaped.
    std::optional<int> exitStatus() const;
    // Waits for the child to end, at most `timeout`; true when it ended.
    bool waitFor(std::chrono::milliseconds timeout);
    void terminate();  // SIGTERM
    void kill();       // SIGKILL

    // Terminates, waits up to `grace`, then kills, and always reaps.
    void end(std::chrono::milliseconds grace);
    // The same for the child's whole process group (a child started with
    // ownProcessGroup): every member is signalled, the child is reaped.
    void endGroup(std::chrono::milliseconds grace);

    // Starts `path` (searched in PATH when it has no slash) with `arguments`
    // and our environment with `environment` ("NAME=value") put over it, as a
    // process of its own: in a new session, not our child, never ended or
    // waited for by us, its output on the null device. False when it could
    // not be started.
    static bool startDetached(const std::string& path, const std::vector<std::string>& arguments,
                              const std::vector<std::string>& environment, std::string& error);

private:
    Process() = default;
    bool reap(bool block);

    pid_t pid_ = -1;
    int inputFd_ = -1;
    int outputFd_ = -1;
    int extraFd_ = -1;
    int errorFd_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

// Reads lines from a descriptor on a thread of its own and hands them out one
// by one. Owns the descriptor and closes it when released.
class LineReader {
public:
    explicit LineReader(int fd);
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line that nobody took yet (without its newline, invalid UTF-8
    // repaired), waiting at most `timeout`; nothing on time-out or when the
    // output has ended and no line is left.
    std::optional<std::string> next(std::chrono::milliseconds timeout);
    // True once the writer closed its end and every line was taken.
    bool ended();

private:
    void run();

    int fd_;
    int wakeFd_[2] = {-1, -1};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> lines_;
    bool ended_ = false;
    std::thread thread_;
};

// Splits a line into words at blanks, dropping empty words.
std::vector<std::string> splitWords(std::string_view line);

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string repairUtf8(std::string_view bytes);

}  // namespace platform
