#include "Platform/System/SessionBus.hpp"

#include "Platform/Codec/Crypto.hpp"
#include "Platform/System/Process.hpp"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::SessionBus {

namespace {

namespace fs = std::filesystem;

constexpr const char* folderPrefix = "tessary-bus-";
// Held locked by the folder's process for as long as it runs; a folder whose
// lock can be taken belongs to nobody.
constexpr const char* ownerLock = "owner.lock";
// A folder without its lock yet is being made, unless it is older than this.
constexpr auto unlockedFolderAge = std::chrono::minutes(1);

// Locks `folder`'s owner lock for this process: made under another name and
// renamed once locked, so that nobody ever sees it unlocked. The descriptor,
// or -1.
int lockFolder(const fs::path& folder) {
    const fs::path making = folder / ".owner.lock";
    const int fd = ::open(making.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::rename(making.c_str(), (folder / ownerLock).c_str()) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether nobody runs that holds the folder.
bool abandoned(const fs::path& folder) {
    const int fd = ::open((folder / ownerLock).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        std::error_code error;
        const auto changed = fs::last_write_time(folder, error);
        return !error && fs::file_time_type::clock::now() - changed > unlockedFolderAge;
    }
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// The private bus and its runtime folder. A killed process takes the bus
// along (it dies with its parent); the folder then stays for the next start
// to remove (removeLeftovers). The bus listens on an abstract socket.
struct PrivateBus {
    std::unique_ptr<Process> daemon;
    std::optional<bool> tried;  // the answer of the first try, with its note
    std::string triedNote;
    std::string runtime;  // its runtime folder, removed with it
    int lockFd = -1;

    void end() {
        tried.reset();
        triedNote.clear();
        if (daemon) daemon->end(std::chrono::milliseconds(1000));
        daemon.reset();
        if (!runtime.empty()) {
            std::error_code ignored;
            fs::remove_all(runtime, ignored);
            runtime.clear();
        }
        if (lockFd >= 0) ::close(lockFd);
        lockFd = -1;
    }
    ~PrivateBus() { end(); }
};

std::string randomName() {
    static const char digits[] = "0123456789abcdef";
    std::string name = folderPrefix;
    for (const auto byte : crypto::randomBytes(8)) {
        name += digits[byte >> 4];
        name += digits[byte & 15];
    }
    return name;
}

// The private bus guarded by its lock: ensure() and end() may come from any
// thread.
std::mutex busLock;
PrivateBus& bus() {
    static PrivateBus instance;
    return instance;
}

// Starts the private bus when there is no session bus; under busLock.
bool start(PrivateBus& made, std::string& note) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    Process::Options options;
    options.pipeOutput = true;
    // The accessibility bus this one starts on demand puts its socket in the
    // runtime folder (or ~/.cache when there is none), under a fixed name: a
    // folder of this bus's own keeps two hosts from taking each other's.
    std::string runtime = (fs::path("/tmp") / (std::string(folderPrefix) + "XXXXXX")).string();
    if (::mkdtemp(runtime.data())) {
        made.runtime = runtime;
        made.lockFd = lockFolder(runtime);
        options.environment.push_back("XDG_RUNTIME_DIR=" + runtime);
    }
    // The accessibility bus that apps start on demand ends with this bus.
    options.diesWithParent = true;
    std::string error;
    // What this bus starts on demand gets no display of ours: the
    // accessibility bus would write its address onto the user's own display
    // (a root-window property other apps read), where it outlives this host.
    // Apps on our displays find it through this bus instead.
    auto daemon = Process::spawn("/usr/bin/env",
                                 {"-u", "DISPLAY", "/usr/bin/dbus-daemon", "--session",
                                  "--nofork", "--print-address=1", "--address=unix:abstract=" + randomName()},
                                 options, error);
    if (!daemon) {
        made.end();
        note = "no session bus, and a private one could not be started: " + error;
        return false;
    }
    LineReader output(daemon->releaseOutputFd());
    const auto said = output.next(std::chrono::milliseconds(5000));
    if (!said || said->empty()) {
        daemon->end(std::chrono::milliseconds(1000));
        made.end();
        note = "no session bus, and the private one did not come up";
        return false;
    }
    // Set once, before the first display helper starts: the helpers, their
    // desktops and this process's bus library all read it from here.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", said->c_str(), 1);
    made.daemon = std::move(daemon);
    note = "no session bus: the virtual displays' desktops share a private one";
    return true;
}

}  // namespace

bool ensure(std::string& note) {
    std::lock_guard guard(busLock);
    PrivateBus& made = bus();
    if (made.tried) {
        // What was started is told once; a bus that is missing every time.
        if (!*made.tried) note = made.triedNote;
        return *made.tried;
    }
    const bool there = start(made, note);
    made.tried = there;
    made.triedNote = note;
    return there;
}

std::string runtimeFolder() {
    std::lock_guard guard(busLock);
    return bus().daemon ? bus().runtime : std::string();
}

void end() {
    std::lock_guard guard(busLock);
    bus().end();
}

void removeLeftovers(const fs::path& temporary) {
    std::error_code error;
    for (const auto& item : fs::directory_iterator(temporary, error)) {
        const std::string name = item.path().filename().string();
        if (!name.starts_with(folderPrefix)) continue;
        struct stat about {};
        // Only a folder of this user's, never one a link points at.
        if (::lstat(item.path().c_str(), &about) != 0 || !S_ISDIR(about.st_mode) || about.st_uid != ::getuid()) continue;
        if (!abandoned(item.path())) continue;
        std::error_code ignored;
        fs::remove_all(item.path(), ignored);
    }
}

}  // namespace platform::SessionBus
