#pragma once

// What the streaming benchmarks read off a run: percentiles, the frames a
// session handed to its connection, and the encoder's own time for one
// picture at a time.

#include "Ostrel/Security/SecureReceiver.hpp"
#include "Ostrel/Wire/Envelope.hpp"
#include "Ostrel/Wire/Packet.hpp"
#include "Platform/Codec/Crypto.hpp"
#include "Vorlane/Screen/HEVCEncoder.hpp"
#include "tests/support/FakeConnection.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace tessary_bench {

inline double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(std::llround(fraction * static_cast<double>(values.size() - 1)))];
}

struct Delivered {
    std::vector<double> millis;  // capture to last datagram, one value a whole frame
    std::size_t bytes = 0;       // of every datagram in the span
};

// The frames whose last datagram went to the connection between `from` and
// `to` (wall-clock nanoseconds). The datagrams are opened after the run, so
// the sending threads do no extra work.
inline Delivered delivered(const tessary_test::FakeConnection& connection, const platform::crypto::Key32& key,
                           std::uint64_t from = 0, std::uint64_t to = std::numeric_limits<std::uint64_t>::max()) {
    ostrel::SecureReceiver receiver(key);
    Delivered out;
    for (const auto& [nanos, datagram] : connection.sent()) {
        const auto envelope = ostrel::Envelope::decode(datagram);
        if (!envelope) continue;
        const auto opened = receiver.open(envelope->body);
        if (!opened || nanos < from || nanos > to) continue;
        out.bytes += datagram.size();
        const auto packet = ostrel::Packet::decode(*opened);
        const auto* video = packet ? packet->as<ostrel::Packet::Video>() : nullptr;
        if (!video || video->fragment.index + 1 != video->fragment.count) continue;
        out.millis.push_back(static_cast<double>(nanos - video->fragment.captureTimeNanos) / 1e6);
    }
    return out;
}

// An encoder given one picture at a time: each call returns when its output
// has come, with the milliseconds that took.
class SerialEncoder {
public:
    explicit SerialEncoder(std::shared_ptr<vorlane::HEVCEncoder> encoder) : encoder_(std::move(encoder)) {
        encoder_->setOnEncoded([this](const vorlane::HEVCEncoder::Frame&, bool, std::uint64_t) {
            std::lock_guard guard(mutex_);
            ++outputs_;
            arrived_.notify_all();
        });
    }
    ~SerialEncoder() { encoder_->setOnEncoded({}); }
    SerialEncoder(const SerialEncoder&) = delete;
    SerialEncoder& operator=(const SerialEncoder&) = delete;

    double encode(std::shared_ptr<const platform::PixelBuffer> picture, int fps) {
        const auto start = std::chrono::steady_clock::now();
        encoder_->encode(std::move(picture), {submitted_, fps}, 0);
        ++submitted_;
        std::unique_lock guard(mutex_);
        arrived_.wait(guard, [&] { return outputs_ == submitted_; });
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }

private:
    std::shared_ptr<vorlane::HEVCEncoder> encoder_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::int64_t outputs_ = 0;
    std::int64_t submitted_ = 0;
};

}  // namespace tessary_bench
