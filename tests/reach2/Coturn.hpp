#pragma once

// Two STUN-only coturn servers on 127.0.0.1, standing for the two public echo
// services. Each runs from a scratch folder under /tmp (log, pid and database
// files there), answers only on loopback and has no command interface. Tests
// skip when coturn is not installed.

#include "Platform/Network/BlockingUdp.hpp"
#include "Platform/Codec/Crypto.hpp"
#include "Platform/System/Process.hpp"
#include "tests/support/ScratchFolder.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace reach2_test {

class Coturn {
public:
    static bool installed() { return std::filesystem::exists("/usr/bin/turnserver"); }

    // Starts `count` servers; ok() tells whether all of them answer.
    explicit Coturn(int count = 2) {
        for (int i = 0; i < count; ++i) start();
    }
    ~Coturn() {
        for (auto& server : servers_) server->end(std::chrono::milliseconds(2000));
    }

    bool ok() const { return ok_ && !ports_.empty(); }
    const std::vector<std::uint16_t>& ports() const { return ports_; }
    // "127.0.0.1:P1,127.0.0.1:P2", the form of TESSARY_ECHO_SERVICES.
    std::string servicesText() const {
        std::string out;
        for (auto port : ports_) {
            if (!out.empty()) out += ',';
            out += "127.0.0.1:";
            out += std::to_string(port);
        }
        return out;
    }

private:
    static std::uint16_t freePort() {
        auto probe = platform::BlockingUdpSocket::openV4();
        if (!probe || !probe->bind({*platform::IpAddress::parse("127.0.0.1"), 0})) return 0;
        return probe->localPort().value_or(0);
    }

    static bool answers(std::uint16_t port) {
        auto socket = platform::BlockingUdpSocket::openV4();
        if (!socket || !socket->connect({*platform::IpAddress::parse("127.0.0.1"), port})) return false;
        platform::Bytes request{0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42};
        const auto transaction = platform::crypto::randomBytes(12);
        request.insert(request.end(), transaction.begin(), transaction.end());
        // Up to 5 s for the server to come up; a closed port refuses at once.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            if (socket->send(request))
                if (auto reply = socket->receive(512, 0.1); reply && reply->content.size() >= 20) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    void start() {
        for (int attempt = 0; attempt < 3; ++attempt) {
            const std::uint16_t port = freePort();
            if (port == 0) continue;
            const auto dir = scratch_.path() / std::to_string(port);
            std::filesystem::create_directories(dir);
            const std::vector<std::string> arguments{
                "-n", "--no-cli", "--stun-only", "--listening-ip", "127.0.0.1", "--listening-port",
                std::to_string(port), "--no-tls", "--no-dtls", "--no-stdout-log", "--simple-log",
                "--log-file", (dir / "turn.log").string(), "--pidfile", (dir / "turn.pid").string(),
                "--db", (dir / "turn.db").string()};
            platform::Process::Options options;
            options.diesWithParent = true;
            std::string error;
            auto server = platform::Process::spawn("/usr/bin/turnserver", arguments, options, error);
            if (!server) continue;
            if (answers(port)) {
                servers_.push_back(std::move(server));
                ports_.push_back(port);
                return;
            }
            server->end(std::chrono::milliseconds(1000));
        }
        ok_ = false;
    }

    tessary_test::ScratchFolder scratch_;
    std::vector<std::unique_ptr<platform::Process>> servers_;
    std::vector<std::uint16_t> ports_;
    bool ok_ = true;
};

}  // namespace reach2_test
