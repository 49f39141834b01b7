#pragma once

// Announcing the host's service on the local network.

#include <cstdint>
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

}  // namespace platform
