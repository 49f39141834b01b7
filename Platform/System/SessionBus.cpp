#include "Platform/System/SessionBus.hpp"

#include "Platform/Codec/Crypto.hpp"
#include "Platform/System/Process.hpp"

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

namespace platform::SessionBus {

namespace {

// The private bus, ended when the process exits normally; a killed process
// takes it along all the same (it dies with its parent). It listens on an
// abstract socket, so that nothing is left in the file system either way.
struct PrivateBus {
    std::unique_ptr<Process> daemon;
    std::string runtime;  // its runtime folder, removed with it
    ~PrivateBus() {
        if (daemon) daemon->end(std::chrono::milliseconds(1000));
        if (!runtime.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(runtime, ignored);
        }
    }
};

std::string randomName() {
    static const char digits[] = "0123456789abcdef";
    std::string name = "tessary-bus-";
    for (const auto byte : crypto::randomBytes(8)) {
        name += digits[byte >> 4];
        name += digits[byte & 15];
    }
    return name;
}

}  // namespace

bool ensure(std::string& note) {
    static std::mutex lock;
    static PrivateBus bus;
    std::lock_guard guard(lock);
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;

    Process::Options options;
    options.pipeOutput = true;
    // The accessibility bus this one starts on demand puts its socket in the
    // runtime folder (or ~/.cache when there is none), under a fixed name: a
    // folder of this bus's own keeps two hosts from taking each other's.
    char runtime[] = "/tmp/tessary-bus-XXXXXX";
    if (::mkdtemp(runtime)) {
        options.environment.push_back(std::string("XDG_RUNTIME_DIR=") + runtime);
        bus.runtime = runtime;
    }
    // The accessibility bus that apps start on demand ends with this bus.
    options.diesWithParent = true;
    std::string error;
    auto daemon = Process::spawn("/usr/bin/dbus-daemon",
                                 {"--session", "--nofork", "--print-address=1", "--address=unix:abstract=" + randomName()},
                                 options, error);
    if (!daemon) {
        note = "no session bus, and a private one could not be started: " + error;
        return false;
    }
    LineReader output(daemon->releaseOutputFd());
    const auto said = output.next(std::chrono::milliseconds(5000));
    if (!said || said->empty()) {
        daemon->end(std::chrono::milliseconds(1000));
        note = "no session bus, and the private one did not come up";
        return false;
    }
    // Set once, before the first display helper starts: the helpers, their
    // desktops and this process's bus library all read it from here.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", said->c_str(), 1);
    bus.daemon = std::move(daemon);
    note = "no session bus: the virtual displays' desktops share a private one";
    return true;
}

}  // namespace platform::SessionBus
