/*
 * Sends one message at a time as fragments and repeats them all until acknowledged or out of
 * tries. A set `id_` means one is waiting; a new start replaces it.
 */
#include "Ostrel/Messages/LatestMessageSender.hpp"

#include "Ostrel/Wire/MessageFragment.hpp"

namespace ostrel {

std::vector<Packet> LatestMessageSender::start(std::uint16_t id, ByteView message, double now) {
    auto cut = MessageFragment::packets(id, message);
    if (!cut) {
        becomeIdle();
        return {};
    }
    id_ = id;
    packets_ = std::move(*cut);
    tries_ = 1;
    // Larger messages take longer to arrive whole, so they wait longer for their
    // acknowledgement.
    interval_ = static_cast<double>(message.size()) / 50000.0 + 0.4;
    // For 50,000 bytes the wait is 1.4 seconds.
    nextTry_ = now + interval_;
    return packets_;
}

bool LatestMessageSender::acknowledge(std::uint16_t id) {
    if (!id_ || *id_ != id) return false;
    becomeIdle();
    return true;
}

std::vector<Packet> LatestMessageSender::due(double now) {
    if (!id_ || now < nextTry_) return {};
    // The first send counts as a try, and the last one still gets a full interval before the
    // message is given up.
    if (tries_ < maxTries) {
        ++tries_;
        nextTry_ = now + interval_;
        return packets_;
    }
    becomeIdle();
    return {};
}

void LatestMessageSender::becomeIdle() {
    id_.reset();
    packets_.clear();
}

}  // namespace ostrel
