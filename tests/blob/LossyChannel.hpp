#pragma once

// A one-way datagram channel for tests: seeded, so a failing run repeats
// exactly; it drops, duplicates, and holds packets back behind later ones. Every packet is encoded on the way in and decoded on the way
// out, so whatever a sender emits must also pass the peer's decoder.

#include "Ostrel/Wire/Packet.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace ostrel::testing {

struct ChannelFaults {
    double drop = 0;       // chance that a packet is lost
    double duplicate = 0;  // chance that a packet arrives twice
    double reorder = 0;    // chance that a packet is held back behind later ones
    double delay = 0.01;   // seconds on the way
    double lateBy = 0.05;  // at most this much more for a packet held back
};

class LossyChannel {
public:
    LossyChannel(std::uint32_t seed, ChannelFaults faults) : random_(seed), faults_(faults) {}

    void send(const Packet& packet, double now) {
        ++sent_;
        const Bytes wire = packet.encode();
        if (chance(faults_.drop)) return;
        put(wire, now);
        if (chance(faults_.duplicate)) put(wire, now);
    }

    void send(const std::vector<Packet>& packets, double now) {
        for (const auto& packet : packets) send(packet, now);
    }

    // The packets whose time has come, in arrival order.
    std::vector<Packet> deliver(double now) {
        std::vector<InFlight> due;
        auto split = std::stable_partition(flight_.begin(), flight_.end(),
                                           [&](const InFlight& item) { return item.arrival > now; });
        due.assign(split, flight_.end());
        flight_.erase(split, flight_.end());
        std::stable_sort(due.begin(), due.end(),
                         [](const InFlight& a, const InFlight& b) { return a.arrival < b.arrival; });
        std::vector<Packet> out;
        for (const auto& item : due) {
            auto packet = Packet::decode(item.wire);
            EXPECT_TRUE(packet.has_value()) << "the peer's decoder refused a packet of type " << int(item.wire[0]);
            if (packet) out.push_back(std::move(*packet));
        }
        return out;
    }

    void clear() { flight_.clear(); }
    bool isEmpty() const { return flight_.empty(); }
    std::size_t sentCount() const { return sent_; }

private:
    struct InFlight {
        double arrival;
        Bytes wire;
    };

    bool chance(double p) { return p > 0 && std::uniform_real_distribution<double>(0, 1)(random_) < p; }

    void put(const Bytes& wire, double now) {
        double delay = faults_.delay;
        if (chance(faults_.reorder)) delay += std::uniform_real_distribution<double>(0, faults_.lateBy)(random_);
        flight_.push_back({now + delay, wire});
    }

    std::mt19937 random_;
    ChannelFaults faults_;
    std::vector<InFlight> flight_;
    std::size_t sent_ = 0;
};

// Times on multiples of 1/64 second are exact in binary, so a comparison with
// a time limit falls on the side the test means.
inline constexpr double tickStep = 1.0 / 64;

}  // namespace ostrel::testing
