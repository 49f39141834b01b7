#include "LossyChannel.hpp"

#include "Ostrel/Clipboard/Blob.hpp"
#include "Ostrel/Clipboard/BlobReceiver.hpp"
#include "Ostrel/Clipboard/BlobSender.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>

namespace ostrel {
namespace {

using testing::ChannelFaults;
using testing::LossyChannel;
using testing::tickStep;

constexpr std::int64_t chunk = Blob::chunkSize;
constexpr int stepsPerTick = 13;  // about 200 milliseconds

Bytes randomBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    Bytes data(size);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    return data;
}

// A sender and a receiver driven the way the clipboard link drives them:
// every data packet is acknowledged with the receiver's count, every
// acknowledgement is passed on and followed by a call for packets, and a tick
// asks for packets every 13 steps.
struct Transfer {
    Transfer(Bytes blob, std::int64_t maxWindow, std::uint32_t seed, ChannelFaults faults)
        : data(std::move(blob)),
          sender(7, data, 0, maxWindow),
          toReceiver(seed, faults),
          toSender(seed + 1, faults) {
        send(sender.packets(0));
    }

    void send(const std::vector<Packet>& packets) {
        for (const auto& packet : packets) {
            const auto* d = packet.as<Packet::BlobData>();
            ASSERT_NE(d, nullptr);
            const std::int64_t end = std::int64_t{d->offset} + std::int64_t(d->payload.size());
            EXPECT_GE(std::int64_t{d->offset}, sender.confirmed());
            EXPECT_LE(end, sender.confirmed() + sender.window() * chunk) << "sent beyond the window";
            EXPECT_LE(sender.window(), sender.maxWindow());
            if (std::int64_t{d->offset} + chunk <= sender.total()) {
                EXPECT_EQ(d->payload.size(), Blob::chunkSize);
            }
        }
        toReceiver.send(packets, now);
    }

    void step() {
        now += tickStep;
        ++steps;
        for (const auto& packet : toReceiver.deliver(now)) {
            const auto& d = *packet.as<Packet::BlobData>();
            if (!receiver) receiver = BlobReceiver::make(d.id, d.total);
            ASSERT_TRUE(receiver);
            const auto received = receiver->add(d.offset, d.payload);
            if (!peerSilent) toSender.send(Packet(Packet::BlobAck{d.id, static_cast<std::uint32_t>(received)}), now);
        }
        for (const auto& packet : toSender.deliver(now)) {
            const auto& ack = *packet.as<Packet::BlobAck>();
            if (sender.isDone()) continue;
            sender.acknowledge(ack.received, now);
            send(sender.packets(now));
        }
        if (steps % stepsPerTick == 0) send(sender.packets(now));
    }

    Bytes data;
    BlobSender sender;
    std::optional<BlobReceiver> receiver;
    LossyChannel toReceiver;
    LossyChannel toSender;
    double now = 0;
    int steps = 0;
    bool peerSilent = false;
};

struct ChannelCase {
    const char* name;
    std::size_t size;
    std::int64_t maxWindow;
    ChannelFaults faults;
};

class BlobOverLossyChannel : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(BlobOverLossyChannel, ArrivesIdenticalWithinTheWindow) {
    const auto& c = GetParam();
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        Transfer t(randomBytes(c.size, seed), c.maxWindow, seed * 101, c.faults);
        while (!t.sender.isDone() && !t.sender.hasFailed() && t.now < 120) t.step();
        ASSERT_TRUE(t.sender.isDone()) << "stopped at " << t.sender.confirmed() << " of " << t.sender.total();
        ASSERT_TRUE(t.receiver);
        EXPECT_TRUE(t.receiver->isComplete());
        EXPECT_EQ(t.receiver->data(), t.data);
        if (HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BlobOverLossyChannel,
    ::testing::Values(ChannelCase{"clean", 200'000, BlobSender::localWindow, {0, 0, 0}},
                      ChannelCase{"lossy", 150'000, BlobSender::localWindow, {0.2, 0, 0}},
                      ChannelCase{"duplicating", 100'000, BlobSender::awayWindow, {0, 0.3, 0.2}},
                      ChannelCase{"everything", 120'000, BlobSender::awayWindow, {0.15, 0.15, 0.15, 0.02, 0.1}},
                      ChannelCase{"heavy loss", 40'000, BlobSender::localWindow, {0.5, 0.1, 0.1}},
                      ChannelCase{"one byte", 1, BlobSender::awayWindow, {0.3, 0.3, 0.3}}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (auto& ch : name) {
            if (ch == ' ') ch = '_';
        }
        return name;
    });

TEST(BlobOverLossyChannel, FailsTwentySecondsAfterThePeerFallsSilent) {
    Transfer t(randomBytes(300'000, 5), BlobSender::localWindow, 77, {0.1, 0.1, 0.1});
    while (t.sender.confirmed() < 50'000) t.step();
    t.peerSilent = true;
    // Acknowledgements already on their way may still land.
    for (int i = 0; i < 20; ++i) t.step();
    const double last = t.sender.lastConfirmation();
    while (t.now + tickStep <= last + BlobSender::giveUpAfter) {
        t.step();
        ASSERT_FALSE(t.sender.hasFailed()) << "failed early, at " << t.now - last;
    }
    ASSERT_EQ(t.sender.lastConfirmation(), last);
    // The first tick after the limit gives up.
    while (!t.sender.hasFailed()) {
        t.step();
        ASSERT_LE(t.now, last + BlobSender::giveUpAfter + stepsPerTick * tickStep);
    }
    EXPECT_GT(t.now - last, BlobSender::giveUpAfter);
    EXPECT_FALSE(t.sender.isDone());
    EXPECT_TRUE(t.sender.packets(t.now + 1).empty());
}

}  // namespace
}  // namespace ostrel
