#pragma once

// An Avahi daemon of the test's own: a system bus on a socket in a scratch
// folder, and the daemon in a network namespace made for it, so that its
// multicast never leaves the machine. Needs root.

#include "tests/support/HostProcess.hpp"
#include "tests/support/NetworkNamespaces.hpp"
#include "tests/support/ScratchFolder.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace announce_test {

// One service as avahi-browse resolves it.
struct Browsed {
    std::string interface;
    std::string name;
    std::string type;
    std::string port;
    std::vector<std::string> text;  // "key=value", in record order
};

class PrivateAvahi {
public:
    PrivateAvahi();
    ~PrivateAvahi();
    PrivateAvahi(const PrivateAvahi&) = delete;
    PrivateAvahi& operator=(const PrivateAvahi&) = delete;

    // Why it cannot run here (not root, a program missing), else nothing.
    static std::optional<std::string> unavailable();
    // The bus, the namespace and the daemon; false with the problem.
    bool start(std::string& problem);

    // Ends the daemon (SIGTERM) and starts it again; false with the problem.
    bool restartDaemon(std::string& problem);

    // For DBUS_SYSTEM_BUS_ADDRESS.
    std::string busAddress() const;
    // Every service of `type` the daemon knows now (avahi-browse -rpt).
    std::vector<Browsed> browse(const std::string& type);
    // Browses until `until` holds of the services seen, at most `seconds`.
    template <typename Predicate>
    std::vector<Browsed> browseUntil(const std::string& type, double seconds, Predicate until);

private:
    bool startDaemon(std::string& problem);

    tessary_test::ScratchFolder folder_;
    tessary_test::NetworkNamespaces spaces_;
    std::string space_;
    std::unique_ptr<tessary_test::HostProcess> bus_;
    std::unique_ptr<tessary_test::HostProcess> daemon_;
};

}  // namespace announce_test

#include <chrono>
#include <thread>

template <typename Predicate>
std::vector<announce_test::Browsed> announce_test::PrivateAvahi::browseUntil(const std::string& type, double seconds,
                                                                             Predicate until) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        auto seen = browse(type);
        if (until(seen) || std::chrono::steady_clock::now() >= deadline) return seen;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}
