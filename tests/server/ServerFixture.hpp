#pragma once

// A host server on virtual time and a simulated network, with clients made
// from the protocol library's client halves.

#include "Ostrel/Security/ChannelSecurity.hpp"
#include "Ostrel/Security/NoiseIK.hpp"
#include "Ostrel/Wire/ClientHello.hpp"
#include "Ostrel/Wire/Envelope.hpp"
#include "Ostrel/Wire/ServerHello.hpp"
#include "Platform/Network/SimulatedNetwork.hpp"
#include "Platform/Dispatch/VirtualDispatcher.hpp"
#include "Vorlane/Server/HostServer.hpp"
#include "Vorlane/Server/Log.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/ScratchFolder.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tessary_test {


// One client device: its key, its connection, and the halves of the
// protocol it speaks.
class FakeClient {
public:
    FakeClient(platform::Network& network, platform::Executor& main, const platform::Endpoint& host,
               const platform::crypto::Key32& hostKey)
        : key(platform::crypto::X25519KeyPair::generate()), hostKey_(hostKey), main_(main), host_(host),
          network_(network) {
        reconnect();
    }
    // The host may still send to a client a test has let go (a notice that
    // its Mac is taken, say): those datagrams find nobody.
    ~FakeClient() { *alive_ = false; }
    FakeClient(const FakeClient&) = delete;
    FakeClient& operator=(const FakeClient&) = delete;

    // A new connection (a new source port), as a client that moved would have.
    void reconnect() {
        datagrams.clear();
        openedUpTo_ = 0;
        connection = network_.connect(host_);
        connection->start(main_);
        arm();
    }

    // Message 1 for this hello; the same initiator reads the answer.
    ostrel::Bytes message1(const ostrel::ClientHello& hello) {
        initiator_ = std::make_unique<ostrel::NoiseIK::Initiator>(key, hostKey_, ostrel::ChannelSecurity::prologue);
        return initiator_->writeMessage1(hello.encode());
    }
    void sendInit(const ostrel::Bytes& body) { connection->send(ostrel::Envelope::handshakeInit(body).encode()); }

    // Reads the newest handshake answer; the keys take effect.
    std::optional<ostrel::ServerHello> finish() {
        for (auto it = datagrams.rbegin(); it != datagrams.rend(); ++it) {
            auto envelope = ostrel::Envelope::decode(*it);
            if (!envelope || envelope->kind != ostrel::Envelope::Kind::handshakeResponse) continue;
            auto result = initiator_->readMessage2(envelope->body);
            sender = std::make_unique<ostrel::SecureSender>(result.keys.send);
            receiver = std::make_unique<ostrel::SecureReceiver>(result.keys.receive);
            return ostrel::ServerHello::decode(result.payload);
        }
        return std::nullopt;
    }
    int handshakeAnswers() const {
        int answers = 0;
        for (const auto& datagram : datagrams)
            if (!datagram.empty() && datagram[0] == 0xA2) ++answers;
        return answers;
    }

    void send(const ostrel::Packet& packet) {
        connection->send(ostrel::Envelope::transport(*sender->seal(packet.encode())).encode());
    }

    // Every transport packet that opens, in arrival order (each once).
    std::vector<ostrel::Packet> packets() {
        std::vector<ostrel::Packet> opened;
        for (; openedUpTo_ < datagrams.size(); ++openedUpTo_) {
            auto envelope = ostrel::Envelope::decode(datagrams[openedUpTo_]);
            if (!envelope || envelope->kind != ostrel::Envelope::Kind::transport || !receiver) continue;
            if (auto body = receiver->open(envelope->body))
                if (auto packet = ostrel::Packet::decode(*body)) opened.push_back(*packet);
        }
        return opened;
    }

    platform::crypto::X25519KeyPair key;
    std::shared_ptr<platform::Connection> connection;
    std::vector<ostrel::Bytes> datagrams;
    std::unique_ptr<ostrel::SecureSender> sender;
    std::unique_ptr<ostrel::SecureReceiver> receiver;

private:
    void arm() {
        std::weak_ptr<platform::Connection> weak = connection;
        connection->receive([this, weak, alive = alive_](std::optional<platform::Bytes> content, std::error_code error) {
            if (!*alive) return;
            auto live = weak.lock();
            if (!live || live != connection) return;
            if (content) datagrams.push_back(*content);
            if (!error) arm();
        });
    }

    platform::crypto::Key32 hostKey_;
    std::unique_ptr<ostrel::NoiseIK::Initiator> initiator_;
    platform::Executor& main_;
    platform::Endpoint host_;
    platform::Network& network_;
    std::size_t openedUpTo_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class ServerFixture : public ::testing::Test {
protected:
    static constexpr std::uint16_t port = 7810;

    ServerFixture()
        : network(dispatcher.main()),
          hostMachine(network.addMachine({*platform::IpAddress::parse("10.0.0.1")})),
          clientMachine(network.addMachine({*platform::IpAddress::parse("10.0.0.2")})),
          store(folder.path() / "store", storeSetup()),
          identity(store.identity()),
          accessibility(std::make_shared<platform::SettableAccessibility>(true)) {}

    vorlane::HostStoreSetup storeSetup() {
        vorlane::HostStoreSetup setup;
        setup.clock = &dispatcher.manualClock();
        return setup;
    }

    // The server's setup as the fixture's settings stand now.
    vorlane::HostServerSetup serverSetup() {
        vorlane::HostServerSetup setup;
        setup.port = port;
        setup.store = &store;
        setup.identity = identity;
        setup.hostName = "Studio Mac";
        setup.networkHostName = "studio.local";
        setup.dispatcher = &dispatcher;
        setup.network = &hostMachine;
        setup.announcer = &announcer;
        setup.defaults = &defaults;
        setup.accessibility = accessibility;
        setup.sessionMade = [this](const std::shared_ptr<vorlane::StreamSession>& session) {
            made.push_back(session);
            if (sessionMade) sessionMade(session);
        };
        // Without a display of their own unless a test asks for one.
        if (!sessionsBuildInside) {
            setup.sessionStartWork = [this](vorlane::SessionCompletion done) {
                if (startWork) startWork(std::move(done));
                else done(nullptr);
            };
            setup.sessionStopWork = [this](vorlane::SessionCompletion done) {
                if (stopWork) stopWork(std::move(done));
                else done(nullptr);
            };
        }
        setup.exitProcess = [this](int status) { exitStatus = status; };
        setup.maxKbps = maxKbps;
        if (maxPixelRate) setup.maxPixelRate = *maxPixelRate;
        setup.sessionEnvironment = sessionEnvironment;
        setup.keepAwake = keepAwake;
        return setup;
    }

    // Made and started on first use, so a test can change the setup first.
    vorlane::HostServer& server() {
        if (!server_) {
            server_ = vorlane::HostServer::make(serverSetup());
            server_->start();
            dispatcher.runUntilIdle();
        }
        return *server_;
    }

    std::unique_ptr<FakeClient> client(bool paired = true, const std::string& name = "Phone") {
        server();
        // Each device from an address of its own, as devices are: the host
        // gives each place its own share of handshakes.
        auto& machine = clientsMade_++ == 0
                            ? clientMachine
                            : network.addMachine({*platform::IpAddress::parse("10.1." + std::to_string(clientsMade_ / 250) + "." +
                                                                                std::to_string(clientsMade_ % 250 + 1))});
        auto made = std::make_unique<FakeClient>(machine, dispatcher.main(),
                                                 platform::Endpoint{*platform::IpAddress::parse("10.0.0.1"), port},
                                                 platform::crypto::x25519PublicKey(identity));
        if (paired) store.trust(name, made->key.publicKey);
        return made;
    }

    std::uint64_t nowMillis() const { return static_cast<std::uint64_t>(dispatcher.clock().wallNow() * 1000.0); }

    ostrel::ClientHello hello(std::uint8_t display = 0, std::optional<std::uint64_t> millis = std::nullopt,
                              const std::string& name = "Phone") {
        return ostrel::ClientHello(ostrel::Hello(1920, 1080, 60, 5000), millis.value_or(nowMillis()), name,
                                   std::nullopt, display);
    }

    // A full handshake: the answer's server hello, or nothing when none came.
    std::optional<ostrel::ServerHello> admit(FakeClient& who, const ostrel::ClientHello& clientHello) {
        const int before = who.handshakeAnswers();
        who.sendInit(who.message1(clientHello));
        dispatcher.runUntilIdle();
        if (who.handshakeAnswers() == before) return std::nullopt;
        return who.finish();
    }
    std::optional<ostrel::ServerHello> admit(FakeClient& who, std::uint8_t display = 0) {
        return admit(who, hello(display));
    }

    void advance(double seconds) { dispatcher.advance(seconds); }
    // Runs `work` on MAIN, where the server and its sessions live.
    void onMain(std::function<void()> work) {
        dispatcher.main().post(std::move(work));
        dispatcher.runUntilIdle();
    }

    ScratchFolder folder;
    LogCapture logs;
    platform::VirtualDispatcher dispatcher;
    platform::SimulatedNetwork network;
    platform::SimulatedNetwork::Machine& hostMachine;
    platform::SimulatedNetwork::Machine& clientMachine;
    vorlane::HostStore store;
    platform::crypto::Key32 identity;
    platform::RecordingAnnouncer announcer;
    platform::MemoryDefaults defaults;
    std::shared_ptr<platform::SettableAccessibility> accessibility;
    std::optional<std::int64_t> maxKbps;
    std::optional<std::int64_t> maxPixelRate;
    // The sessions' environment; none: the Linux one.
    std::shared_ptr<vorlane::SessionEnvironment> sessionEnvironment;
    // What the watchdog keeps awake; none: nothing.
    vorlane::KeepAwake* keepAwake = nullptr;
    std::function<void(const std::shared_ptr<vorlane::StreamSession>&)> sessionMade;
    // The sessions' own start and stop (their display room's steps); by
    // default a start succeeds at once and a stop only releases.
    bool sessionsBuildInside = false;
    // In place of the instant start and stop, read when each runs.
    vorlane::SessionWork startWork;
    vorlane::SessionWork stopWork;
    std::vector<std::shared_ptr<vorlane::StreamSession>> made;
    std::optional<int> exitStatus;

private:
    std::shared_ptr<vorlane::HostServer> server_;
    int clientsMade_ = 0;
};

}  // namespace tessary_test
