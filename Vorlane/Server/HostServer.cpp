#include "Vorlane/Server/HostServer.hpp"

#include "Ostrel/Pairing/Discovery.hpp"
#include "Vorlane/Screen/DisplayArrangement.hpp"
#include "Vorlane/Server/Log.hpp"
#include "Vorlane/Server/StartRate.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace vorlane {

namespace {

bool defaultIsLocal(const platform::Endpoint& endpoint) {
    const platform::IpAddress address = endpoint.address.unmapped();
    if (address.isLoopback()) return true;
    const auto bytes = address.bytes();
    if (address.isV4()) return bytes[0] == 169 && bytes[1] == 254;
    return bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80;
}

}  // namespace

std::shared_ptr<HostServer> HostServer::make(HostServerSetup setup) {
    return std::shared_ptr<HostServer>(new HostServer(std::move(setup)));
}

HostServer::HostServer(HostServerSetup setup)
    : setup_(std::move(setup)), identity_(platform::crypto::X25519KeyPair::fromPrivate(setup_.identity)) {
    if (!setup_.isLocal) setup_.isLocal = defaultIsLocal;
    if (!setup_.accessibility) setup_.accessibility = std::make_shared<platform::SettableAccessibility>(false);
    if (!setup_.exitProcess) setup_.exitProcess = [](int status) {
        std::fflush(stdout);
        std::exit(status);
    };
    listener_ = setup_.network->makeListener(setup_.port);
}

HostServer::~HostServer() {
    if (watchdog_) watchdog_->cancel();
}

double HostServer::now() const { return setup_.dispatcher->clock().uptimeNow(); }
double HostServer::wallNow() const { return setup_.dispatcher->clock().wallNow(); }
platform::Executor& HostServer::main() const { return setup_.dispatcher->main(); }

std::optional<std::uint16_t> HostServer::port() const { return listener_->port(); }

void HostServer::start() {
    // Called by the owner on the main thread, often before MAIN runs.
    applyAnnouncement();
    // Every handler holds the server weakly: its owner keeps it for the run,
    // so no cycle through the listener outlives the owner.
    std::weak_ptr<HostServer> weak = weak_from_this();
    listener_->setStateHandler([weak](platform::ListenerState state, std::error_code error) {
        if (auto server = weak.lock()) server->listenerChanged(state, error);
    });
    listener_->setNewConnectionHandler([weak](std::shared_ptr<platform::Connection> connection) {
        if (auto server = weak.lock()) server->accept(connection);
    });
    listener_->start(main());
    watchdog_ = platform::Timer::start(main(), 1, 1, [weak] {
        if (auto server = weak.lock()) server->checkTimeout();
    });
}

void HostServer::applyAnnouncement() {
    // Also from start(), before MAIN runs.
    const bool wanted = setup_.defaults && setup_.defaults->boolValue("announceOnNetwork").value_or(false);
    if (!wanted || setup_.testPattern) {
        if (announced_) log("announcement on the local network: stopped");
        announced_ = false;
        if (setup_.announcer) setup_.announcer->withdraw();
        return;
    }
    platform::ServiceAnnouncement service;
    service.type = std::string(ostrel::Discovery::serviceType);
    service.name = setup_.hostName;
    service.port = listener_->port().value_or(setup_.port);
    service.text = {{"id", ostrel::Discovery::fingerprint(identity_.publicKey)}, {"host", setup_.networkHostName}};
    if (setup_.announcer) setup_.announcer->announce(service);
    announced_ = true;
    log("announcement on the local network: on, as " + quoted(setup_.networkHostName));
}

void HostServer::listenerChanged(platform::ListenerState state, std::error_code error) {
    TESSARY_EXPECT_ON(main());
    const std::string portText = std::to_string(listener_->port().value_or(0));
    if (state == platform::ListenerState::ready) {
        log("listening on UDP " + portText);
        // The announcement carries the port, known only now when the system picked it.
        if (announced_) applyAnnouncement();
        learnOutside();
        if (auto mapper = portMapper()) mapper->apply();
    } else if (state == platform::ListenerState::failed) {
        log("listener failed: " + error.message());
        if (onFailure) onFailure("Port " + std::to_string(setup_.port) + " is not available. Is another host running?");
        else setup_.exitProcess(1);
    }
}

ServerReach& HostServer::reach() {
    TESSARY_EXPECT_ON(main());
    if (reach_) return *reach_;
    std::weak_ptr<HostServer> weak = weak_from_this();
    ServerReachSetup reachSetup;
    reachSetup.network = setup_.network;
    reachSetup.dispatcher = setup_.dispatcher;
    reachSetup.listenerPort = [weak]() -> std::optional<std::uint16_t> {
        if (auto server = weak.lock()) return server->port();
        return std::nullopt;
    };
    reachSetup.currentSession = [weak]() -> std::shared_ptr<void> {
        if (auto server = weak.lock()) return server->session();
        return nullptr;
    };
    reachSetup.sessionConnection = [weak]() -> std::shared_ptr<platform::Connection> {
        auto server = weak.lock();
        return server && server->session() ? server->session()->sendState().connection() : nullptr;
    };
    reachSetup.sendDirectAnswer = [weak](const std::shared_ptr<void>& session,
                                         const std::optional<ostrel::OutsideEndpoint>& mine) {
        auto server = weak.lock();
        if (server && server->session() && session == server->session()) server->tellDirectAnswer(*server->session(), mine);
    };
    reachSetup.attachReceive = [weak](const std::shared_ptr<platform::Connection>& link) {
        if (auto server = weak.lock()) server->receive(link);
    };
    // The ways in name the host as its announcement and pairing link do.
    if (!setup_.networkHostName.empty())
        reachSetup.networkHostName = [name = setup_.networkHostName] { return name; };
    reachSetup.punchLinks = &punchLinks_;
    reachSetup.punchTargets = &punchTargets_;
    reachSetup.portMapper = [weak]() -> std::shared_ptr<PortMapper> {
        auto server = weak.lock();
        return server && server->portMapper_ ? *server->portMapper_ : nullptr;
    };
    reach_ = ServerReach::make(std::move(reachSetup));
    return *reach_;
}

void HostServer::learnOutside() {
    TESSARY_EXPECT_ON(main());
    reach().learnOutside();
}

ostrel::MacWays HostServer::ways() {
    TESSARY_EXPECT_ON(main());
    return reach().ways();
}

void HostServer::meet(const ostrel::OutsideEndpoint& client, const std::shared_ptr<StreamSession>& session) {
    TESSARY_EXPECT_ON(main());
    reach().meet(client, session);
}

void HostServer::meetFromAfar(const ostrel::OutsideEndpoint& client,
                              const std::optional<ostrel::OutsideEndpoint>& client6,
                              ServerReach::AfarCompletion completion) {
    TESSARY_EXPECT_ON(main());
    reach().meetFromAfar(client, client6, std::move(completion));
}

std::shared_ptr<PortMapper> HostServer::portMapper() {
    // Also from the menu's switch.
    if (!portMapper_) {
        const auto listening = port();
        portMapper_ = listening ? PortMapper::make(*listening, *setup_.dispatcher, setup_.defaults) : nullptr;
    }
    return *portMapper_;
}

void HostServer::accept(const std::shared_ptr<platform::Connection>& connection) {
    TESSARY_EXPECT_ON(main());
    connection->start(main());
    // Connections from sources that never complete a handshake are bounded:
    // past the limit the longest-idle one gives way.
    if (strangers_.size() >= strangerLimit) {
        auto oldest = std::min_element(strangers_.begin(), strangers_.end(), [](const auto& a, const auto& b) {
            return a.second.lastSeen < b.second.lastSeen;
        });
        auto dropped = oldest->second.connection;
        strangers_.erase(oldest);
        dropped->cancel();
    }
    strangers_[connection.get()] = Stranger{connection, now()};
    receive(connection);
}

void HostServer::receive(const std::shared_ptr<platform::Connection>& connection) {
    TESSARY_EXPECT_ON(main());
    std::weak_ptr<HostServer> weak = weak_from_this();
    std::weak_ptr<platform::Connection> weakConnection = connection;
    connection->receive([weak, weakConnection](std::optional<platform::Bytes> content, std::error_code error) {
        auto server = weak.lock();
        auto connection = weakConnection.lock();
        if (!server || !connection) return;
        server->received(connection, std::move(content), error);
    });
}

void HostServer::received(const std::shared_ptr<platform::Connection>& connection,
                          std::optional<platform::Bytes> content, std::error_code error) {
    TESSARY_EXPECT_ON(main());
    if (auto stranger = strangers_.find(connection.get()); stranger != strangers_.end()) stranger->second.lastSeen = now();
    if (content) {
        if (auto envelope = ostrel::Envelope::decode(*content)) handle(*envelope, connection);
    }
    if (!error) {
        receive(connection);
        return;
    }
    for (auto& each : slots_) {
        if (each.holds(connection.get())) {
            endSlot(each.kind, "connection error");
            return;
        }
    }
    if (std::find(punchLinks_.begin(), punchLinks_.end(), connection) != punchLinks_.end() &&
               connection->state() == platform::ConnectionState::ready) {
        std::weak_ptr<HostServer> weak = weak_from_this();
        main().postAfter(0.1, [weak, connection] {
            if (auto server = weak.lock()) server->receive(connection);
        });
    } else {
        strangers_.erase(connection.get());
        connection->cancel();
    }
}

void HostServer::handle(const ostrel::Envelope& envelope, const std::shared_ptr<platform::Connection>& connection) {
    TESSARY_EXPECT_ON(main());
    switch (envelope.kind) {
        case ostrel::Envelope::Kind::handshakeInit: handleHandshake(envelope.body, connection); break;
        case ostrel::Envelope::Kind::handshakeResponse: break;
        case ostrel::Envelope::Kind::transport: handleTransport(envelope.body, connection); break;
    }
}

std::shared_ptr<StreamSession> HostServer::sessionOn(const platform::Connection* connection) const {
    for (const auto& each : slots_)
        if (each.holds(connection)) return each.session;
    return nullptr;
}

bool HostServer::slotHolds(const platform::Connection* connection) const { return sessionOn(connection) != nullptr; }

void HostServer::handleTransport(const ostrel::Bytes& body, const std::shared_ptr<platform::Connection>& connection) {
    TESSARY_EXPECT_ON(main());
    auto session = sessionOn(connection.get());
    if (!session) {
        ++strayPackets_;
        if (now() - lastStrayLog_ > 5) {
            lastStrayLog_ = now();
            log(std::to_string(strayPackets_) + " packet(s) so far from " + connection->remote().text() +
                " for a session that is over");
        }
        return;
    }
    const auto receiver = session->sendState().receiver();
    if (!receiver) return;
    auto opened = receiver->open(body);
    if (!opened) return;
    auto packet = ostrel::Packet::decode(*opened);
    if (!packet) return;

    session->heard(now());
    if (auto* held = slotOf(session)) held->releasedQuiet = false;
    if (session->sendState().setParked(false)) {
        log("the client is heard again: carrying on with the same display");
        session->forceKeyframe();
    }
    handle(*packet, session);
}

void HostServer::checkTimeout() {
    TESSARY_EXPECT_ON(main());
    expireStrangers();
    if (!setup_.testPattern && setup_.keepAwake) {
        const auto& first = session();
        setup_.keepAwake->update(first && !first->sendState().isParked());
    }
    // Keyboard use first, then the second display before its first one, so
    // that a first display ending ends its second one after it was watched.
    for (const auto kind : {SessionKind::keyboardUse, SessionKind::secondDisplay, SessionKind::firstDisplay})
        if (slot(kind).session) watch(slot(kind));
}

void HostServer::watch(SessionSlot& held) {
    TESSARY_EXPECT_ON(main());
    const auto session = held.session;
    const double silence = now() - session->lastHeard();
    if (held.kind == SessionKind::keyboardUse) {
        // No display to keep: the input is let go on every look, the session
        // ends after 10 s.
        if (silence > releaseAfter) session->releaseInput();
        if (silence > clientTimeout) endControlSession("silent for 10 s");
        return;
    }
    const bool first = held.kind == SessionKind::firstDisplay;
    if (silence > releaseAfter && !held.releasedQuiet) {
        held.releasedQuiet = true;
        session->releaseInput();
    }
    if (silence > clientTimeout + parkedTime) {
        if (first) endSession("client silent for 70 s");
        else endSecondSession("its window silent for 70 s");
    } else if (silence > clientTimeout && !session->sendState().isParked()) {
        log(first ? "client silent for 10 s: nothing is sent any more; its display is kept for 60 s in case it comes back"
                  : "second display: its window silent for 10 s; kept for 60 s");
        session->sendState().setParked(true);
        session->releaseInput();
    } else if (!first && secondIsPlaced_ && !session->sendState().isParked() && this->session()) {
        // A place the user gives it in the arrangement is kept for next time.
        const auto second = session->currentDisplayID();
        const auto main = this->session()->currentDisplayID();
        if (second && main) DisplayArrangement::remember(*second, *main, setup_.defaults);
    }
}

void HostServer::expireStrangers() {
    TESSARY_EXPECT_ON(main());
    const double at = now();
    for (auto it = strangers_.begin(); it != strangers_.end();) {
        auto& connection = it->second.connection;
        if (slotHolds(connection.get())) {
            it = strangers_.erase(it);
        } else if (at - it->second.lastSeen > strangerIdleSeconds) {
            connection->cancel();
            it = strangers_.erase(it);
        } else {
            ++it;
        }
    }
}

void HostServer::noteIgnoredHandshake(const std::string& text) {
    TESSARY_EXPECT_ON(main());
    ++ignoredHandshakes_;
    if (now() - lastIgnoredLog_ > 10) {
        lastIgnoredLog_ = now();
        log("ignored " + std::to_string(ignoredHandshakes_) + " connection attempt(s) so far; latest: " + text);
    }
}

void HostServer::handle(const ostrel::Packet& packet, const std::shared_ptr<StreamSession>& in) {
    TESSARY_EXPECT_ON(main());
    StreamSession& session = *in;
    std::visit(
        [&](const auto& kind) {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, ostrel::Packet::Input>) {
                if (!setup_.accessibility->isProcessTrusted()) return;
                session.handleInput(kind.packet);
            } else if constexpr (std::is_same_v<Kind, ostrel::Packet::Message>) {
                session.handleMessageFragment(kind.fragment);
            } else if constexpr (std::is_same_v<Kind, ostrel::Packet::MenuRequest>) {
                session.handleMenuRequest(kind.request);
            } else if constexpr (std::is_same_v<Kind, ostrel::Packet::Ping>) {
                const auto nanos = static_cast<std::uint64_t>(wallNow() * 1e9);
                session.send(ostrel::Packet::Pong{ostrel::Pong{kind.sentNanos, nanos, nanos}});
            } else if constexpr (std::is_same_v<Kind, ostrel::Packet::ClientReport>) {
                session.handleClientReport(kind.report);
            } else if constexpr (std::is_same_v<Kind, ostrel::Packet::Reconfigure>) {
                if (kind.hello.version == 2 && usableStream(kind.hello))
                    session.reconfigure(streamLimits::withinPixelRate(kind.hello, setup_.maxPixelRate));
            } else if constexpr (std::is_same_v<Kind, ostrel::Packet::Audio>) {
                session.handleMicrophone(kind.sequence, kind.captureNanos, kind.payload);
            } else if constexpr (std::is_same_v<Kind, ostrel::Packet::VideoNack>) {
                session.resend(kind.frameID, kind.indices);
            } else if constexpr (std::is_same_v<Kind, ostrel::Packet::RequestKeyframe>) {
                session.requestKeyframe();
            } else if constexpr (std::is_same_v<Kind, ostrel::Packet::Bye>) {
                if (const auto* held = slotOf(in))
                    endSlot(held->kind, held->kind == SessionKind::secondDisplay ? "the client closed its second window"
                                                                                 : "client said bye");
            } else if constexpr (std::is_same_v<Kind, ostrel::Packet::MessageAck> ||
                                 std::is_same_v<Kind, ostrel::Packet::BlobRequest> ||
                                 std::is_same_v<Kind, ostrel::Packet::BlobData> ||
                                 std::is_same_v<Kind, ostrel::Packet::BlobAck>) {
                session.handleClipboardPacket(packet);
            }
            // hello, video, focusHint, keyLabels, pong, keepalive: hearing them was enough.
        },
        packet.value);
}

}  // namespace vorlane
