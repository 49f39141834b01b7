/*
 * Keeps the latest announcement and a log of all calls under one mutex. A withdrawal clears the
 * first and adds an empty entry to the second; readers get copies made under the lock.
 */
#include "Platform/Network/Announcer.hpp"

namespace platform {

void RecordingAnnouncer::announce(const ServiceAnnouncement& service) {
    std::lock_guard lock(lock_);
    current_ = service;
    history_.push_back(service);
}

void RecordingAnnouncer::withdraw() {
    std::lock_guard lock(lock_);
    current_.reset();
    history_.push_back(std::nullopt);
}

std::optional<ServiceAnnouncement> RecordingAnnouncer::current() const {
    std::lock_guard lock(lock_);
    return current_;
}

std::vector<std::optional<ServiceAnnouncement>> RecordingAnnouncer::history() const {
    std::lock_guard lock(lock_);
    return history_;
}

}  // namespace platform
