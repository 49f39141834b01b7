// The real host on loopback under the attacks it must stand: a flood of forged
// first messages, and a dead client's first message replayed.

#include "Ostrel/Security/ChannelSecurity.hpp"
#include "Ostrel/Security/NoiseIK.hpp"
#include "Ostrel/Wire/ClientHello.hpp"
#include "Ostrel/Wire/Envelope.hpp"
#include "Platform/Network/BlockingUdp.hpp"
#include "Platform/Codec/Crypto.hpp"
#include "Vorlane/Store/HostStore.hpp"
#include "tests/support/HostProcess.hpp"
#include "tests/support/ScratchFolder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <regex>
#include <thread>

namespace tessary_test {
namespace {

namespace crypto = platform::crypto;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::uint64_t wallMillis() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

platform::Endpoint loopback(const char* address, std::uint16_t port) {
    return {*platform::IpAddress::parse(address), port};
}

// A host with one paired device, streaming the test pattern on a port of the
// system's choosing.
class LoopbackHost : public ::testing::Test {
protected:
    void SetUp() override {
        {
            vorlane::HostStore store(home / "store");
            hostKey = crypto::x25519PublicKey(store.identity());
            store.trust("Paired pad", device.publicKey);
        }
        host = std::make_unique<HostProcess>(
            std::vector<std::string>{"--store-dir", (home / "store").string(), "--port", "0", "--test-pattern"},
            home.path());
        ASSERT_TRUE(host->waitForOutput("listening on UDP ", 20)) << host->output();
        ASSERT_TRUE(host->waitForOutput("\n", 5));
        std::smatch found;
        const std::string output = host->output();
        ASSERT_TRUE(std::regex_search(output, found, std::regex("listening on UDP ([0-9]+)")));
        port = static_cast<std::uint16_t>(std::stoi(found[1]));
    }
    void TearDown() override {
        host->sendSignal(SIGTERM);
        EXPECT_EQ(host->wait(10), 0) << host->output();
    }

    // Message 1 of the paired device, in its envelope, and the initiator that
    // reads the answer.
    ostrel::Bytes firstMessage(std::unique_ptr<ostrel::NoiseIK::Initiator>& initiator, std::uint8_t display) {
        initiator = std::make_unique<ostrel::NoiseIK::Initiator>(device, hostKey, ostrel::ChannelSecurity::prologue);
        const ostrel::ClientHello hello(ostrel::Hello(640, 360, 30, 2000), wallMillis(), "Paired pad", std::nullopt,
                                        display);
        return ostrel::Envelope::handshakeInit(initiator->writeMessage1(hello.encode())).encode();
    }

    // Sends the datagram and waits up to `seconds` for a handshake answer that
    // the initiator accepts.
    static bool answered(platform::BlockingUdpSocket& socket, ostrel::NoiseIK::Initiator& initiator,
                         double seconds) {
        const auto start = Clock::now();
        while (secondsSince(start) < seconds) {
            auto received = socket.receive(2048, seconds - secondsSince(start));
            if (!received) continue;
            auto envelope = ostrel::Envelope::decode(received->content);
            if (!envelope || envelope->kind != ostrel::Envelope::Kind::handshakeResponse) continue;
            try {
                initiator.readMessage2(envelope->body);
                return true;
            } catch (const std::exception&) {
            }
        }
        return false;
    }

    ScratchFolder home;
    crypto::X25519KeyPair device = crypto::X25519KeyPair::generate();
    crypto::Key32 hostKey{};
    std::unique_ptr<HostProcess> host;
    std::uint16_t port = 0;
};

// Forged first messages from 127.0.0.1 at 1000 a second, from one port or from
// a new port each time, until stopped.
class Flood {
public:
    Flood(std::uint16_t port, bool onePort) : thread_([this, port, onePort] { run(port, onePort); }) {}
    ~Flood() {
        stop_ = true;
        thread_.join();
    }
    int sent() const { return sent_; }

private:
    void run(std::uint16_t port, bool onePort) {
        const auto target = loopback("127.0.0.1", port);
        const ostrel::Bytes forged = ostrel::Envelope::handshakeInit(crypto::randomBytes(150)).encode();
        auto fixed = platform::BlockingUdpSocket::openV4();
        const auto start = Clock::now();
        while (!stop_) {
            // Ten every 10 ms.
            for (int i = 0; i < 10; ++i) {
                if (onePort) {
                    fixed->sendTo(target, forged);
                } else {
                    auto fresh = platform::BlockingUdpSocket::openV4();
                    fresh->sendTo(target, forged);
                }
                ++sent_;
            }
            std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * (sent_ / 10)));
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<int> sent_{0};
    std::thread thread_;
};

TEST_F(LoopbackHost, APairedClientGetsInWithinASecondWhileOneAddressFloods) {
    for (bool onePort : {true, false}) {
        SCOPED_TRACE(onePort ? "one port" : "a new port for each message");
        Flood flood(port, onePort);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Attempts spread over the flood's seconds, each on a port of its own
        // as a new client's would be.
        for (int attempt = 0; attempt < 6; ++attempt) {
            SCOPED_TRACE(attempt);
            auto socket = platform::BlockingUdpSocket::openV4();
            ASSERT_TRUE(socket->bind(loopback("127.0.0.2", 0)));
            std::unique_ptr<ostrel::NoiseIK::Initiator> initiator;
            const auto start = Clock::now();
            ASSERT_TRUE(socket->sendTo(loopback("127.0.0.1", port), firstMessage(initiator, 2)));
            EXPECT_TRUE(answered(*socket, *initiator, 1.0)) << "not let in within 1 s";
            EXPECT_LT(secondsSince(start), 1.0);
            std::this_thread::sleep_for(std::chrono::milliseconds(170 * (attempt + 1)));
        }
        EXPECT_GT(flood.sent(), 2500);
    }
    EXPECT_TRUE(host->waitForOutput("connection attempt(s) so far", 1)) << host->output();
}

TEST_F(LoopbackHost, AReplayedFirstMessageDoesNotKeepADeadClientStreaming) {
    auto socket = platform::BlockingUdpSocket::openV4();
    ASSERT_TRUE(socket->bind(loopback("127.0.0.1", 0)));
    ASSERT_TRUE(socket->connect(loopback("127.0.0.1", port)));
    std::unique_ptr<ostrel::NoiseIK::Initiator> initiator;
    const ostrel::Bytes captured = firstMessage(initiator, 0);
    ASSERT_TRUE(socket->send(captured));
    ASSERT_TRUE(answered(*socket, *initiator, 5)) << host->output();
    const auto admitted = Clock::now();

    // The client dies; someone replays its first message every 5 s from its
    // address and port.
    int transportAfterPark = 0, answersAfterPark = 0;
    std::optional<Clock::time_point> parked;
    auto nextReplay = admitted + std::chrono::seconds(5);
    while (secondsSince(admitted) < 18 && (!parked || secondsSince(*parked) < 5.2)) {
        if (Clock::now() >= nextReplay) {
            socket->send(captured);
            nextReplay += std::chrono::seconds(5);
        }
        if (auto received = socket->receive(2048, 0.05)) {
            auto envelope = ostrel::Envelope::decode(received->content);
            // Datagrams already on their way when the session parked are let through.
            if (envelope && parked && secondsSince(*parked) > 0.5) {
                if (envelope->kind == ostrel::Envelope::Kind::transport) ++transportAfterPark;
                else ++answersAfterPark;
            }
        }
        if (!parked && host->waitForOutput("client silent for 10 s: nothing is sent any more", 0.01)) {
            parked = Clock::now();
            EXPECT_GT(secondsSince(admitted), 9.5);
        }
    }
    ASSERT_TRUE(parked) << "the replays kept the session heard\n" << host->output();
    EXPECT_LT(std::chrono::duration<double>(*parked - admitted).count(), 12.5);
    EXPECT_EQ(transportAfterPark, 0);
    // The replay is still answered, as a client that lost the answer needs.
    EXPECT_GE(answersAfterPark, 1);
}

}  // namespace
}  // namespace tessary_test
