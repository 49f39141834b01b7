#pragma once

// Announcing the host's service on the local network.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct ServiceAnnouncement {
    std::string type;  // "_tessary._udp"
    std::string name;  // shown to people browsing
    std::uint16_t port = 0;
    std::vector<std::pair<std::string, std::string>> text;  // the text record, in order

    friend bool operator==(const ServiceAnnouncement&, const ServiceAnnouncement&) = default;
};

class Announcer {
public:
    virtual ~Announcer() = default;
    // Announces this service, replacing the one announced before.
    virtual void announce(const ServiceAnnouncement& service) = 0;
    // Stops announcing; nothing when nothing is announced.
    virtual void withdraw() = 0;
    // What is announced now.
    virtual std::optional<ServiceAnnouncement> current() const = 0;
};

// The name Avahi answers to on the local network (its ".local" host name),
// asked of the daemon over the system bus (DBUS_SYSTEM_BUS_ADDRESS when set);
// nothing when no daemon runs. Blocks for one round trip to the daemon (at
// most 2 seconds).
std::optional<std::string> avahiHostName();

// Keeps what it is told, for tests and for machines with no announcing
// daemon.
class RecordingAnnouncer final : public Announcer {
public:
    void announce(const ServiceAnnouncement& service) override;
    void withdraw() override;
    std::optional<ServiceAnnouncement> current() const override;

    // Every call so far: the service announced, or none for a withdrawal.
    std::vector<std::optional<ServiceAnnouncement>> history() const;

private:
    mutable std::mutex lock_;
    std::optional<ServiceAnnouncement> current_;
    std::vector<std::optional<ServiceAnnouncement>> history_;
};

// Announces on the local network through the Avahi daemon, over the system bus
// (DBUS_SYSTEM_BUS_ADDRESS when set). The daemon is reached at the first
// announcement, and Avahi's client then runs on a thread of its own. A name
// another machine already uses gets Avahi's next free variant; a daemon that
// goes away and comes back gets the announcement again. What a user should
// know (no daemon, a refused announcement) goes to `note`, one line a time,
// from the caller's thread or Avahi's.
class AvahiAnnouncer final : public Announcer {
public:
    using Note = std::function<void(const std::string& line)>;

    explicit AvahiAnnouncer(Note note);
    ~AvahiAnnouncer() override;
    AvahiAnnouncer(const AvahiAnnouncer&) = delete;
    AvahiAnnouncer& operator=(const AvahiAnnouncer&) = delete;

    void announce(const ServiceAnnouncement& service) override;
    void withdraw() override;
    // What is meant to be announced (also while no daemon runs).
    std::optional<ServiceAnnouncement> current() const override;

    struct State;

private:
    class Locked;
    mutable std::mutex lock_;
    std::unique_ptr<State> state_;
};

}  // namespace platform
