/*
 * Decides what becomes of a client's handshake message: an old answer sent again, a session
 * resumed, a new one started, or nothing. handleHandshake() first looks for a slot that already
 * answered this message and otherwise calls admit(), which checks it, sends the reply and hands
 * back the new keys. The display byte then selects the slot, and the keys go either to its running
 * session through resume() or to a fresh one from makeSession(). It all runs on the main
 * dispatcher and shares the slots, sessionKey_, the remembered rates and the last handshake times.
 */
#include "Vorlane/Server/HostServer.hpp"

#include "Ostrel/Security/ChannelSecurity.hpp"
#include "Ostrel/Security/NoiseIK.hpp"
#include "Ostrel/Wire/ConstantTime.hpp"
#include "Ostrel/Wire/ServerHello.hpp"
#include "Vorlane/Server/Log.hpp"
#include "Vorlane/Server/StartRate.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

namespace vorlane {

// What admit() hands on once the reply has gone out. Its sendReply fills in the reply, sender and
// receiver; the hello, key and message are added at the very end, so only a full admission carries
// them.
struct HostServer::Admitted {
    ostrel::ClientHello hello;
    ostrel::Bytes clientKey;
    ostrel::Bytes message;  // the message-1 body answered
    ostrel::Bytes reply;  // the whole datagram sent
    std::shared_ptr<ostrel::SecureSender> sender;
    std::shared_ptr<ostrel::SecureReceiver> receiver;
};

namespace {

constexpr auto firstDisplay = static_cast<std::uint8_t>(SessionKind::firstDisplay);
constexpr auto secondDisplay = static_cast<std::uint8_t>(SessionKind::secondDisplay);
constexpr auto keyboardUse = static_cast<std::uint8_t>(SessionKind::keyboardUse);

}  // namespace

void HostServer::handleHandshake(const ostrel::Bytes& message, const std::shared_ptr<platform::Connection>& connection) {
    TESSARY_EXPECT_ON(main());
    // A repeat of the message that opened a running session on this very
    // connection gets the same answer again.
    for (const auto& each : slots_) {
        if (!each.session) continue;
        const auto reply = each.session->sendState().replyFor(*connection, message);
        if (!reply) continue;
        // Anyone who saw the message can send it again: it is answered, for a
        // client that lost the answer, but it is no sign that the client
        // lives. Only a datagram that opens with the session's keys is.
        connection->send(*reply);
        return;
    }

    // Once this returns a value, the reply is sent and the timestamp is used up. A second admit()
    // would refuse the same message as stale, so the code below has to bring the new keys into a
    // session.
    auto admitted = admit(message, connection);
    if (!admitted) return;
    const auto& hello = admitted->hello;
    const std::string name = quoted(hello.deviceName);
    const std::string remote = connection->remote().text();
    const int asked = askedKbps(hello.hello);

    if (hello.display == firstDisplay) {
        // The same device keeps its session and display and only changes keys and connection. With
        // another device, or with no session running, a fresh one is made below.
        if (session() && sessionKey_ && *sessionKey_ == admitted->clientKey) {
            resume(*session(), *admitted, connection);
            connectedDeviceName_ = hello.deviceName;
            tellWays(*session());
            const bool direct = clearDirectPath(connection);
            log(name + " is back, from " + remote + ": same display, new keys" +
                (direct ? " (the direct path it asked for)" : ""));
            return;
        }
        // Must come before startSession() and the new sessionKey_, as it files the running
        // session's rate under the old device's key.
        rememberRate();
        // The old client is told while its session still runs, and connectedDeviceName_ still has
        // the old name for the log. startSession() replaces both.
        if (session() && sessionKey_ && *sessionKey_ != admitted->clientKey) {
            tellTakenOver(*session(), hello.deviceName);
            log(quoted(connectedDeviceName_.value_or("the device")) + " is told that " + name + " takes the Mac");
        }
        // forClient() gets the age of the remembered rate, not the time it was stored: one stored
        // at 100 and looked up at 160 is 60 seconds old.
        std::optional<startRate::Remembered> last;
        if (auto found = lastRates_.find(keyOf(admitted->clientKey)); found != lastRates_.end())
            last = startRate::Remembered{found->second.kbps, now() - found->second.at};
        const auto choice = startRate::forClient(setup_.isLocal(connection->remote()), asked, last);
        auto fresh = makeSession(*admitted, connection, choice.kbps, choice.note, false, false);
        startSession(fresh, hello.deviceName);
        sessionKey_ = admitted->clientKey;
        learnOutside();
        tellWays(*fresh);
        return;
    }

    if (hello.display == secondDisplay) {
        // admit() has checked that the key is the first display's, and a new first display ends
        // the second, so a session found here belongs to the same device.
        if (secondSession()) {
            resume(*secondSession(), *admitted, connection);
            log(name + " is back for its second display, from " + remote);
            return;
        }
        std::optional<startRate::Remembered> last;
        if (auto found = lastRates_.find(keyOf(admitted->clientKey)); found != lastRates_.end())
            last = startRate::Remembered{found->second.kbps, now() - found->second.at};
        int start = startRate::forClient(setup_.isLocal(connection->remote()), asked, last).kbps;
        const int firstTarget = session() ? session()->sendState().targetKbps() : 0;
        start = startRate::forSecondDisplay(start, firstTarget, asked);
        auto fresh = makeSession(*admitted, connection, start, "second display: near the first one's rate", true, false);
        startSecondSession(fresh, hello.deviceName);
        return;
    }

    // admit() refuses display values above keyboardUse, so what is left is keyboard use. It is
    // made anew each time and never resumed.
    auto fresh = makeSession(*admitted, connection, 200, "keyboard use: a tiny still picture", true, true);
    startControlSession(fresh, hello.deviceName);
}

// The order of the checks matters: the budgets stand before the costly key work, the timestamp
// before any reply, and trust before the reply that opens a session. A refused message gets no
// answer, except that a trusted device, or one with the pairing secret, is told our protocol
// version.
std::optional<HostServer::Admitted> HostServer::admit(const ostrel::Bytes& message,
                                                      const std::shared_ptr<platform::Connection>& connection) {
    TESSARY_EXPECT_ON(main());
    // Each place gets a small share first, then at most 40 handshakes a
    // wall-clock second go further. Nothing is authenticated yet, so anyone
    // can send these; the share per place keeps one sender from spending
    // the whole budget.
    if (!sourceBudget_.charge(connection->remote().address, now())) {
        noteIgnoredHandshake("too many from one address");
        return std::nullopt;
    }
    // Counts per whole second, so 12.9 and 13.0 fall into different windows. Testing for a
    // different second, not a later one, also starts a new window when the clock steps back.
    const auto second = static_cast<std::int64_t>(std::floor(wallNow()));
    if (second != handshakeSecond_) {
        handshakeSecond_ = second;
        handshakesThisSecond_ = 0;
    }
    ++handshakesThisSecond_;
    // Noted once per window: with 40 allowed, the 41st is noted and the 42nd is dropped without a
    // note.
    if (handshakesThisSecond_ == handshakesPerSecond + 1) noteIgnoredHandshake("too many at once");
    if (handshakesThisSecond_ > handshakesPerSecond) return std::nullopt;

    // The responder's half of the handshake.
    ostrel::NoiseIK::Responder responder(identity_, ostrel::ChannelSecurity::prologue);
    std::optional<ostrel::ClientHello> hello;
    ostrel::Bytes clientKey;
    // A message that cannot be decrypted and a payload that cannot be decoded end in the same
    // refusal. The reset also covers a throw after hello was set.
    try {
        auto read = responder.readMessage1(message);
        hello = ostrel::ClientHello::decode(read.payload);
        clientKey.assign(read.remoteStatic.begin(), read.remoteStatic.end());
    } catch (const std::exception&) {
        hello.reset();
    }
    if (!hello) {
        noteIgnoredHandshake("not addressed to this host, or malformed");
        return std::nullopt;
    }

    // Shortly after a failed start of its first display, nothing of that
    // device is tried; other devices are not held back.
    if (slot(SessionKind::firstDisplay).holdsBack(keyOf(clientKey), now())) return std::nullopt;

    // Freshness: the client's clock near ours, and rising per key and kind.
    const double nowMillis = wallNow() * 1000.0;
    // Timestamps are in milliseconds, clockTolerance in seconds. A difference of exactly the
    // tolerance is already refused.
    if (std::fabs(nowMillis - static_cast<double>(hello->timestampMillis)) >= clockTolerance * 1000.0) {
        noteIgnoredHandshake("stale or replayed");
        return std::nullopt;
    }
    // The display kind goes into the last byte, so a handshake for the second display does not
    // make the first display's next one look old.
    FreshnessKey freshnessKey{};
    std::copy(clientKey.begin(), clientKey.end(), freshnessKey.begin());
    freshnessKey.back() = hello->display;
    const auto stored = lastHandshakeTime_.find(freshnessKey);
    // Equal counts as old: after 5000 is stored, 5000 is refused and 5001 goes on. With nothing
    // stored, only a timestamp of 0 is refused here.
    if (stored != lastHandshakeTime_.end() ? stored->second >= hello->timestampMillis : hello->timestampMillis == 0) {
        // A last handshake dated ahead of this Mac's clock came from a clock
        // that was ahead: the device is refused until its clock passes that
        // time, and says once why, so that the person can tell.
        if (stored != lastHandshakeTime_.end() && static_cast<double>(stored->second) > nowMillis &&
            setup_.store->isTrusted(clientKey) && clockBehindLogged_.insert(keyOf(clientKey)).second) {
            // Rounded up to whole seconds: 2500 ms behind gives 3499 / 1000 = 3 s. The insert
            // stands last in the condition above, so a device is marked as told only when this
            // line is written.
            const auto behind = (stored->second - hello->timestampMillis + 999) / 1000;
            log(quoted(hello->deviceName) + " is refused as stale or replayed: its clock is behind the last handshake by " +
                std::to_string(behind) + " s");
        }
        noteIgnoredHandshake("stale or replayed");
        return std::nullopt;
    }

    HostStore& store = *setup_.store;
    const bool trusted = store.isTrusted(clientKey);
    // Looks up the open offer on each call. The comparison takes the same time wherever the bytes
    // differ, so its duration does not tell how much of a guess was right.
    auto secretMatches = [&]() -> bool {
        if (!hello->pairingSecret) return false;
        auto offer = store.pendingPairing();
        if (!offer) return false;
        const auto secret = platform::crypto::base64Decode(offer->secret).value_or(ostrel::Bytes{});
        return ostrel::constantTimeEquals(secret, *hello->pairingSecret);
    };
    // Finishes the handshake with the responder that read message 1, because its state carries
    // over. Each path through admit() calls this at most once.
    auto sendReply = [&](const ostrel::ServerHello& serverHello) -> std::optional<Admitted> {
        // Stored before the reply is written, so the same message cannot pass the freshness check
        // again even if writing fails. Messages refused earlier leave the stored time as it was.
        lastHandshakeTime_[freshnessKey] = hello->timestampMillis;
        ostrel::NoiseIK::Message2Written written;
        try {
            written = responder.writeMessage2(serverHello.encode());
        } catch (const std::exception&) {
            return std::nullopt;
        }
        Admitted admitted;
        admitted.reply = ostrel::Envelope::handshakeResponse(std::move(written.message)).encode();
        connection->send(admitted.reply);
        admitted.sender = std::make_shared<ostrel::SecureSender>(written.keys.send);
        admitted.receiver = std::make_shared<ostrel::SecureReceiver>(written.keys.receive);
        return admitted;
    };

    // Another protocol version is told ours, but only when it could have
    // been admitted otherwise.
    if (hello->hello.version != 2) {
        noteIgnoredHandshake("protocol version " + std::to_string(hello->hello.version));
        // The result is dropped on purpose: the client learns the version but gets no session.
        if (trusted || secretMatches()) sendReply(ostrel::ServerHello(setup_.hostName, false, std::uint8_t{2}));
        return std::nullopt;
    }
    if (!usableStream(hello->hello)) {
        noteIgnoredHandshake("unusable stream size or rate");
        return std::nullopt;
    }

    // The display kind.
    if (hello->display > keyboardUse) {
        noteIgnoredHandshake("unknown display " + std::to_string(hello->display));
        return std::nullopt;
    }
    if (hello->display == secondDisplay) {
        if (!session() || !sessionKey_ || *sessionKey_ != clientKey || !trusted) {
            noteIgnoredHandshake("second display asked for without a first one");
            return std::nullopt;
        }
        // A running second session will be resumed by this handshake, so the wait after a failed
        // start counts only when there is none.
        if (!secondSession() && slot(SessionKind::secondDisplay).holdsBack(keyOf(clientKey), now()))
            return std::nullopt;
    }
    // Stands before the pairing step, so an open pairing secret does not lead to keyboard use: the
    // device has to pair through a first display.
    if (hello->display == keyboardUse && !trusted) {
        noteIgnoredHandshake("keyboard use asked for by a device that is not paired");
        return std::nullopt;
    }

    // Trust, or the open pairing secret.
    bool didPair = false;
    if (!trusted) {
        if (!secretMatches()) {
            // A list that cannot be read refuses every device: the log says so.
            noteIgnoredHandshake(store.pairedDevices().problem
                                     ? "device is not paired (the list of paired devices cannot be read)"
                                     : "device is not paired");
            return std::nullopt;
        }
        // The offer ends before the key is saved, so a secret is spent even when saving fails, and
        // pairing must then be opened again.
        store.endPairing();
        try {
            store.trust(hello->deviceName, clientKey);
        } catch (const std::exception& error) {
            log(std::string("pairing failed: could not save the device (") + error.what() + ")");
            return std::nullopt;
        }
        log("paired with " + quoted(hello->deviceName) + " (key " + HostStore::fingerprint(clientKey) + ")");
        didPair = true;
    }

    // The reply, before any session work.
    clockBehindLogged_.erase(keyOf(clientKey));
    auto admitted = sendReply(ostrel::ServerHello(setup_.hostName, didPair));
    if (!admitted) return std::nullopt;
    // Moved from only now, since sendReply reads the hello by reference.
    admitted->hello = std::move(*hello);
    admitted->clientKey = std::move(clientKey);
    admitted->message = message;
    return admitted;
}

// Gives a running session a new connection and new keys without ending it. The new message and
// reply go along, so that a repeat of this handshake can be answered too.
void HostServer::resume(StreamSession& session, const Admitted& admitted,
                        const std::shared_ptr<platform::Connection>& connection) {
    TESSARY_EXPECT_ON(main());
    strangers_.erase(connection.get());
    ostrel::Hello shape = streamLimits::withinPixelRate(admitted.hello.hello, setup_.maxPixelRate);
    shape.version = 2;
    auto old = session.resume({connection, admitted.sender, admitted.receiver, admitted.message, admitted.reply}, shape, now());
    // A client that comes back on the same connection must keep it. A different old one is let go,
    // unless something else still uses it.
    if (old && old != connection) releaseConnection(old);
}

// Passes a session's events on to the server. The server holds the sessions and they are given
// this object, so a strong pointer back could keep them all alive in a circle. Events that come
// after the server is gone are dropped.
class HostServer::SessionEvents final : public StreamSessionEvents {
public:
    explicit SessionEvents(std::weak_ptr<HostServer> server) : server_(std::move(server)) {}
    void displayReady(StreamSession& session, std::uint32_t displayID) override {
        if (auto server = server_.lock()) server->displayReady(session, displayID);
    }
    void directOffer(StreamSession& session, const ostrel::OutsideEndpoint& endpoint) override {
        if (auto server = server_.lock()) server->directOffer(session, endpoint);
    }

private:
    const std::weak_ptr<HostServer> server_;
};

// Builds a session but neither puts it into a slot nor starts it; the start methods do both.
std::shared_ptr<StreamSession> HostServer::makeSession(Admitted& admitted,
                                                       const std::shared_ptr<platform::Connection>& connection,
                                                       int startKbps, const std::string& startNote, bool isSecondary,
                                                       bool controlsOwnScreen) {
    TESSARY_EXPECT_ON(main());
    const ostrel::Hello& hello = admitted.hello.hello;
    StreamSessionSetup setup;
    setup.connection = connection;
    setup.hello = streamLimits::withinPixelRate(hello, setup_.maxPixelRate);
    setup.hello.version = 2;
    if (setup.hello.fps != hello.fps)
        log("the client asks for " + std::to_string(hello.pixelWidth) + "x" + std::to_string(hello.pixelHeight) +
            " at " + std::to_string(hello.fps) + " fps; it gets " + std::to_string(setup.hello.fps) +
            " fps, as one session may cost at most " + std::to_string(setup_.maxPixelRate) + " pixels a second");
    setup.sender = admitted.sender;
    setup.receiver = admitted.receiver;
    setup.handshakeMessage = admitted.message;
    setup.handshakeReply = admitted.reply;
    // The ceiling comes first because the floor is worked out from it.
    setup.ceilingKbps = startRate::ceiling(askedKbps(hello), setup_.maxKbps);
    setup.floorKbps = startRate::floor(hello.pixelWidth, hello.pixelHeight, setup.ceilingKbps);
    setup.startKbps = startKbps;
    setup.startNote = startNote;
    setup.isSecondary = isSecondary;
    setup.controlsOwnScreen = controlsOwnScreen;
    setup.clientKey = admitted.clientKey;
    setup.limitKbps = setup_.limitKbps;
    setup.limitQueueMilliseconds = setup_.limitQueueMilliseconds;
    setup.environment = setup_.sessionEnvironment;
    setup.defaults = setup_.defaults;
    setup.testPattern = setup_.testPattern;
    setup.clipboardName = setup_.clipboardName;
    setup.events = std::make_shared<SessionEvents>(weak_from_this());
    setup.startWork = setup_.sessionStartWork;
    setup.stopWork = setup_.sessionStopWork;
    auto session = StreamSession::make(std::move(setup), *setup_.dispatcher);
    if (setup_.sessionMade) setup_.sessionMade(session);
    return session;
}

// Ends the search for a direct path once the client has arrived by one, either on a punch link or
// from a host that was a target. For any other connection it returns false and leaves the search
// as it is.
bool HostServer::clearDirectPath(const std::shared_ptr<platform::Connection>& connection) {
    TESSARY_EXPECT_ON(main());
    const bool isPunchLink = std::find(punchLinks_.begin(), punchLinks_.end(), connection) != punchLinks_.end();
    std::string host = connection->remote().host();
    // Cuts off a zone such as "%en0", so that the text can equal a stored target. Without a '%',
    // find() gives npos and the whole text stays.
    host = host.substr(0, host.find('%'));
    const bool isTarget = std::find(punchTargets_.begin(), punchTargets_.end(), host) != punchTargets_.end();
    if (!isPunchLink && !isTarget) return false;
    for (auto& link : punchLinks_) {
        if (link != connection) link->cancel();
    }
    // The link in use was not cancelled above. Once off this list, releaseConnection() no longer
    // spares it as a punch link and can cancel it when its session ends.
    punchLinks_.clear();
    punchTargets_.clear();
    return true;
}

// Each notice goes out several times in a row, so that one lost pass does
// not leave the client without it.
void HostServer::tellWays(StreamSession& session) {
    TESSARY_EXPECT_ON(main());
    session.sendMessage(ostrel::HostMessage::MacWays{ways()}, 2);
}

void HostServer::tellDirectAnswer(StreamSession& session, const std::optional<ostrel::OutsideEndpoint>& mine) {
    TESSARY_EXPECT_ON(main());
    session.sendMessage(ostrel::HostMessage::DirectAnswer{mine}, 3);
}

void HostServer::tellTakenOver(StreamSession& session, const std::string& byDevice) {
    TESSARY_EXPECT_ON(main());
    session.sendMessage(ostrel::HostMessage::TakenOver{byDevice}, 3);
}

}  // namespace vorlane
