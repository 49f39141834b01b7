/*
 * Makes sure DBUS_SESSION_BUS_ADDRESS names a bus, starting a private dbus-daemon when it is unset
 * or empty. Once that succeeds the variable is set, so later calls return at the first check.
 */
#include "Platform/SessionBus.hpp"

#include "Platform/Process.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

namespace platform::SessionBus {

namespace {

// Lives in a static of ensure, so this destructor runs at normal exit. The daemon ends before the
// folder holding its socket is deleted.
struct PrivateBus {
    std::unique_ptr<Process> daemon;
    std::string folder;
    ~PrivateBus() {
        if (daemon) daemon->end(std::chrono::milliseconds(1000));
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
};

}  // namespace

// The note is written on failure or when a private bus was started; it stays untouched when an
// address was already there.
bool ensure(std::string& note) {
    static std::mutex lock;
    static PrivateBus bus;
    std::lock_guard guard(lock);
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;

    std::string folder = (std::filesystem::temp_directory_path() / "tessary-bus-XXXXXX").string();
    // mkdtemp replaces the X letters in place, so the string then holds the real folder name.
    if (!::mkdtemp(folder.data())) {
        note = "no session bus, and no folder for a private one";
        return false;
    }
    Process::Options options;
    options.pipeOutput = true;
    std::string error;
    auto daemon = Process::spawn("/usr/bin/dbus-daemon",
                                 {"--session", "--nofork", "--print-address=1", "--address=unix:path=" + folder + "/bus"},
                                 options, error);
    if (!daemon) {
        std::filesystem::remove_all(folder);
        note = "no session bus, and a private one could not be started: " + error;
        return false;
    }
    // The daemon prints its address as a line on its standard output, which shows that it is up.
    LineReader output(daemon->releaseOutputFd());
    const auto said = output.next(std::chrono::milliseconds(5000));
    if (!said || said->empty()) {
        daemon->end(std::chrono::milliseconds(1000));
        std::filesystem::remove_all(folder);
        note = "no session bus, and the private one did not come up";
        return false;
    }
    // Set once, before the first display helper starts: the helpers, their
    // desktops and this process's bus library all read it from here.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", said->c_str(), 1);
    bus.daemon = std::move(daemon);
    bus.folder = folder;
    note = "no session bus: the virtual displays' desktops share a private one";
    return true;
}

}  // namespace platform::SessionBus
