/*
 * Tracks two offsets into the blob: `confirmed_`, which the peer has acknowledged, and `next_`, up
 * to which packets were made. packets() advances `next_` within the window, while acknowledge()
 * moves `confirmed_` and widens the window. After a stall `next_` drops back to `confirmed_` and
 * the bytes from there go out again.
 */
#include "Ostrel/Clipboard/BlobSender.hpp"

#include "Ostrel/Clipboard/Blob.hpp"

#include <algorithm>

namespace ostrel {
namespace {

constexpr auto chunk = static_cast<std::int64_t>(Blob::chunkSize);

}  // namespace

BlobSender::BlobSender(std::uint16_t id, Bytes data, double now, std::int64_t maxWindow)
    : id_(id),
      data_(std::move(data)),
      window_(std::min(std::max(maxWindow, minWindow), startWindow)),
      maxWindow_(std::max(maxWindow, minWindow)),
      lastProgress_(now),
      lastConfirmation_(now) {}

std::vector<Packet> BlobSender::packets(double now) {
    std::vector<Packet> out;
    if (isDone() || hasFailed_) return out;
    // `lastConfirmation_` moves only with an accepted acknowledgement, unlike `lastProgress_`,
    // which each resend restarts; resending therefore does not put off giving up.
    if (now - lastConfirmation_ > giveUpAfter) {
        hasFailed_ = true;
        return out;
    }
    if (confirmed_ < next_ && now - lastProgress_ > resendAfter) {
        // Go back to the first byte the peer lacks and send less at a time.
        next_ = confirmed_;
        // A window of 16 becomes 8, and 7 becomes 4 rather than 3.
        window_ = window_ < 2 * minWindow ? minWindow : window_ / 2;
        lastProgress_ = now;
    }
    const std::int64_t end = total();
    while (next_ < end && next_ < confirmed_ + window_ * chunk) {
        const std::int64_t stop = std::min(next_ + chunk, end);
        Packet::BlobData packet;
        packet.id = id_;
        packet.offset = static_cast<std::uint32_t>(next_);
        packet.total = static_cast<std::uint32_t>(end);
        packet.payload.assign(data_.begin() + next_, data_.begin() + stop);
        out.emplace_back(std::move(packet));
        next_ = stop;
    }
    return out;
}

void BlobSender::acknowledge(std::int64_t received, double now) {
    if (hasFailed_ || received <= confirmed_ || received > total()) return;
    confirmed_ = received;
    // After a step back, an acknowledgement of packets sent earlier can lie beyond `next_`; those
    // bytes are then skipped.
    next_ = std::max(next_, received);
    window_ = std::min(window_ + 1, maxWindow_);
    lastProgress_ = now;
    lastConfirmation_ = now;
}

}  // namespace ostrel
