#pragma once

// A connection that keeps every datagram handed to it, with the wall-clock
// time it was handed over, and sends nothing anywhere.

#include "Platform/Network/Network.hpp"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace tessary_test {

class FakeConnection final : public platform::Connection {
public:
    // `keeps` false: datagrams are counted only, for long runs.
    explicit FakeConnection(bool keeps = true) : keeps_(keeps) {}

    struct Sent {
        std::uint64_t wallNanos = 0;
        platform::Bytes datagram;
    };

    const platform::Endpoint& remote() const override { return remote_; }
    std::optional<std::uint16_t> localPort() const override { return 7810; }
    platform::ConnectionState state() const override { return platform::ConnectionState::ready; }
    void setStateHandler(StateHandler) override {}
    void start(platform::Executor&) override {}
    void receive(ReceiveHandler) override {}
    std::error_code send(platform::ByteView datagram) override {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        const auto nanos = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
        std::lock_guard guard(lock_);
        if (keeps_) sent_.push_back({nanos, platform::Bytes(datagram.begin(), datagram.end())});
        ++count_;
        return {};
    }
    void cancel() override {}

    // The datagrams sent since the last take.
    std::vector<platform::Bytes> take() {
        std::lock_guard guard(lock_);
        std::vector<platform::Bytes> taken;
        for (auto& each : sent_) taken.push_back(std::move(each.datagram));
        sent_.clear();
        return taken;
    }
    // Every datagram not taken yet, with its time.
    std::vector<Sent> sent() const {
        std::lock_guard guard(lock_);
        return sent_;
    }
    // How many were ever sent.
    std::size_t count() const {
        std::lock_guard guard(lock_);
        return count_;
    }

private:
    const bool keeps_;
    platform::Endpoint remote_{};
    mutable std::mutex lock_;
    std::vector<Sent> sent_;
    std::size_t count_ = 0;
};

}  // namespace tessary_test
