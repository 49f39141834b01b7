#pragma once

#include "Ostrel/Wire/Bytes.hpp"
#include "Ostrel/Wire/Packet.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace ostrel {

// Keeps one message that only matters in its newest form in flight: hands its
// packets out, again after each interval until the receiver acknowledges the ID,
// and gives up after twelve sendings. Owns no timer; the caller passes `now`
// (seconds on a clock of its choosing) and sends what it is given.
class LatestMessageSender {
public:
    static constexpr int maxTries = 12;

    bool isWaiting() const { return id_.has_value(); }

    // Replaces whatever is in flight. Empty when the message cannot be cut (the
    // sender is then idle).
    std::vector<Packet> start(std::uint16_t id, ByteView message, double now);

    // True when `id` is the message in flight, which is then forgotten.
    bool acknowledge(std::uint16_t id);

    // The packets to send again now, or nothing.
    std::vector<Packet> due(double now);

    std::optional<std::uint16_t> id() const { return id_; }
    const std::vector<Packet>& packets() const { return packets_; }
    double interval() const { return interval_; }
    int tries() const { return tries_; }
    double nextTry() const { return nextTry_; }

private:
    void becomeIdle();

    std::optional<std::uint16_t> id_;
    std::vector<Packet> packets_;
    double interval_ = 0;
    int tries_ = 0;
    double nextTry_ = 0;
};

}  // namespace ostrel
