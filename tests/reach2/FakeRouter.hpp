/*
 * Plays the router's side of NAT-PMP on a real UDP socket, so that client code can be tested
 * against chosen replies, refusals and silence. The constructor binds a random loopback address
 * and then starts a thread that receives a request, records it, works out a reply from the current
 * script and sends it. The test's thread changes the script and reads the records while that
 * thread runs, so both sides take the same mutex. Records and the epoch position last for the
 * object's whole life and are not reset by a new script.
 */
#pragma once

// A NAT-PMP responder on a loopback address of its own (127.x.y.z, port 5351)
// on a thread of its own, scripted by the test: it can stay silent for the
// first requests, grant a given lifetime and port, refuse, and restart its
// epoch. It records every request it sees.

#include "Platform/Network/BlockingUdp.hpp"
#include "Platform/Codec/Crypto.hpp"

#include <array>
#include <atomic>
#include <memory>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace reach2_test {

class FakeRouter {
public:
    struct Script {
        // Counted down in the stored script as requests come in, so 2 means that the third request
        // is the first to be answered. While silent is set it is not counted down.
        int silentFor = 0;  // requests left unanswered first
        bool silent = false;
        std::uint16_t resultCode = 0;
        std::optional<std::uint16_t> externalPort;  // default: the internal port
        std::optional<std::uint32_t> grantedLifetime;  // default: what was asked
        std::array<std::uint8_t, 4> outside{203, 0, 113, 5};
        // The epoch of each reply in turn; when used up, 1000 onward.
        std::vector<std::uint32_t> epochs;
    };

    FakeRouter() {
        // Binding fails when the address and port are already taken, so a new random address is
        // tried, up to 50 times. The first success sets socket_ and ends the loop.
        for (int attempt = 0; attempt < 50 && !socket_; ++attempt) {
            const auto pick = platform::crypto::randomBytes(3);
            // The second and last numbers are kept within 1 to 250 (a byte of 255 gives 1 + 5 =
            // 6), so the last is never 0 or 255.
            address_ = "127." + std::to_string(1 + pick[0] % 250) + "." + std::to_string(pick[1]) + "." +
                       std::to_string(1 + pick[2] % 250);
            auto socket = platform::BlockingUdpSocket::openV4();
            if (socket && socket->bind({*platform::IpAddress::parse(address_), 5351})) socket_ = std::move(socket);
        }
        if (!socket_) throw std::runtime_error("no loopback address free for the fake router");
        // Started last, since run() uses socket_ at once and nothing guards that pointer.
        thread_ = std::thread([this] { run(); });
    }
    ~FakeRouter() {
        // run() looks at the flag between receives, which wait 0.02 s at most, so the join is
        // short. It must finish before the socket, mutex and records are destroyed.
        stop_ = true;
        thread_.join();
    }
    FakeRouter(const FakeRouter&) = delete;
    FakeRouter& operator=(const FakeRouter&) = delete;

    const std::string& address() const { return address_; }
    void setScript(Script script) {
        std::lock_guard lock(lock_);
        script_ = std::move(script);
    }
    // Returns a copy made under the lock, so the caller can walk through it while new requests
    // arrive.
    std::vector<std::vector<std::uint8_t>> requests() const {
        std::lock_guard lock(lock_);
        return requests_;
    }
    // The mapping requests seen (opcode 1).
    std::vector<std::vector<std::uint8_t>> mappingRequests() const {
        std::vector<std::vector<std::uint8_t>> out;
        // The lock is taken inside requests(). Taking it here as well would lock a non-recursive
        // mutex twice on one thread.
        for (auto& request : requests())
            if (request.size() == 12 && request[1] == 1) out.push_back(request);
        return out;
    }

private:
    // Network byte order, highest byte first: 1000 is written as 0, 0, 3, 232.
    static void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    static void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
        out.push_back(static_cast<std::uint8_t>(value >> 8));
        out.push_back(static_cast<std::uint8_t>(value));
    }

    void run() {
        while (!stop_) {
            auto received = socket_->receive(64, 0.02);
            if (!received) continue;
            std::optional<std::vector<std::uint8_t>> reply;
            {
                std::lock_guard lock(lock_);
                // Recorded before the reply is decided and sent. Unanswered requests are therefore
                // counted too, and a test that holds a reply will find its request in the list.
                requests_.push_back(received->content);
                reply = answer(received->content);
            }
            if (reply) socket_->sendTo(received->from, *reply);
        }
    }

    // Must be called with lock_ held, as it changes script_ and nextEpoch_. An empty result means
    // that nothing is sent.
    std::optional<std::vector<std::uint8_t>> answer(const std::vector<std::uint8_t>& request) {
        if (script_.silent) return std::nullopt;
        if (script_.silentFor > 0) {
            --script_.silentFor;
            return std::nullopt;
        }
        if (request.size() < 2 || request[0] != 0) return std::nullopt;
        // The position counts on from earlier replies: with two scripted epochs, the third reply
        // carries 1002, not 1000.
        std::uint32_t epoch = 1000 + nextEpoch_;
        if (nextEpoch_ < script_.epochs.size()) epoch = script_.epochs[nextEpoch_];
        ++nextEpoch_;
        // A reply repeats the request's opcode with the top bit set, so opcode 1 is answered with
        // 0x81.
        std::vector<std::uint8_t> out{0, static_cast<std::uint8_t>(0x80 | request[1])};
        put16(out, script_.resultCode);
        put32(out, epoch);
        // A refusal ends after the 8 bytes of version, opcode, result code and epoch, for either
        // kind of request.
        if (script_.resultCode != 0) return out;
        if (request[1] == 0) {
            out.insert(out.end(), script_.outside.begin(), script_.outside.end());
        } else if (request[1] == 1 && request.size() >= 12) {
            // The port is in bytes 4 and 5, high byte first: 0x1E, 0x82 is 30 * 256 + 130 = 7810.
            const std::uint16_t internal = static_cast<std::uint16_t>(request[4] << 8 | request[5]);
            const std::uint32_t asked = std::uint32_t{request[8]} << 24 | std::uint32_t{request[9]} << 16 |
                                        std::uint32_t{request[10]} << 8 | request[11];
            put16(out, internal);
            // A lifetime of 0 asks for the mapping to be deleted. The reply then has 0 for both
            // outside port and lifetime, whatever the script grants.
            put16(out, asked == 0 ? 0 : script_.externalPort.value_or(internal));
            put32(out, asked == 0 ? 0 : script_.grantedLifetime.value_or(asked));
        } else {
            return std::nullopt;
        }
        return out;
    }

    std::string address_;
    std::unique_ptr<platform::BlockingUdpSocket> socket_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex lock_;
    Script script_;
    std::size_t nextEpoch_ = 0;
    std::vector<std::vector<std::uint8_t>> requests_;
};

}  // namespace reach2_test
