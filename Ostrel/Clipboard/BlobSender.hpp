#pragma once

#include "Ostrel/Wire/Bytes.hpp"
#include "Ostrel/Wire/Packet.hpp"

#include <cstdint>
#include <vector>

namespace ostrel {

// Sends one blob as data packets over a lossy channel: a window of chunks in
// flight beyond what the peer has acknowledged, grown by one chunk per
// acknowledgement, halved (to no less than 4) when acknowledgements stall, and
// given up when none has come for 20 seconds. Owns no timer; the caller passes
// `now` and asks for packets right after creating it, after every
// acknowledgement and on every tick.
class BlobSender {
public:
    static constexpr double resendAfter = 0.3;
    static constexpr double giveUpAfter = 20;
    static constexpr std::int64_t localWindow = 256;  // chunks, toward a peer on the local network
    static constexpr std::int64_t awayWindow = 12;    // chunks, toward any other peer
    static constexpr std::int64_t minWindow = 4;
    static constexpr std::int64_t startWindow = 16;

    // `maxWindow` is raised to at least 4; the window starts at the smaller of it
    // and 16.
    BlobSender(std::uint16_t id, Bytes data, double now, std::int64_t maxWindow);

    // The data packets to send now, in order of offset; often none.
    std::vector<Packet> packets(double now);

    // A peer's cumulative count. Old, repeated and impossible counts change
    // nothing, and neither does any count once the sender has given up.
    void acknowledge(std::int64_t received, double now);

    std::uint16_t id() const { return id_; }
    const Bytes& data() const { return data_; }
    std::int64_t total() const { return static_cast<std::int64_t>(data_.size()); }
    std::int64_t confirmed() const { return confirmed_; }
    std::int64_t next() const { return next_; }
    std::int64_t window() const { return window_; }
    std::int64_t maxWindow() const { return maxWindow_; }
    double lastProgress() const { return lastProgress_; }
    double lastConfirmation() const { return lastConfirmation_; }
    bool isDone() const { return confirmed_ >= total(); }
    bool hasFailed() const { return hasFailed_; }

private:
    std::uint16_t id_;
    Bytes data_;
    std::int64_t confirmed_ = 0;
    std::int64_t next_ = 0;
    std::int64_t window_;
    std::int64_t maxWindow_;
    double lastProgress_;
    double lastConfirmation_;
    bool hasFailed_ = false;
};

}  // namespace ostrel
