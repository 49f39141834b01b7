#pragma once

// The host's front door and the owner of all client sessions: one UDP
// listener, the local-network announcement, a receive outstanding on every
// connection, the envelope dispatch, the handshake admission, the three
// session slots and a one-second watchdog. Everything runs on MAIN; each
// method checks it in the sanitizer build, but start() with the announcement
// (which may come before MAIN runs) and the port mapper (the menu asks for it).

#include "Ostrel/Wire/ClientHello.hpp"
#include "Ostrel/Wire/Envelope.hpp"
#include "Ostrel/Wire/Packet.hpp"
#include "Platform/Desktop/Accessibility.hpp"
#include "Platform/Network/Announcer.hpp"
#include "Platform/Codec/Crypto.hpp"
#include "Platform/Store/Defaults.hpp"
#include "Platform/Dispatch/Dispatch.hpp"
#include "Platform/Network/Network.hpp"
#include "Vorlane/Power/KeepAwake.hpp"
#include "Vorlane/Reach/PortMapper.hpp"
#include "Vorlane/Reach/ServerReach.hpp"
#include "Vorlane/Server/SessionSlot.hpp"
#include "Vorlane/Server/SourceBudget.hpp"
#include "Vorlane/Server/StreamLimits.hpp"
#include "Vorlane/Session/SessionEnvironment.hpp"
#include "Vorlane/Session/StreamSession.hpp"
#include "Vorlane/Store/HostStore.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vorlane {

struct HostServerSetup {
    std::uint16_t port = 0;
    HostStore* store = nullptr;
    platform::crypto::Key32 identity{};
    std::string hostName;             // the Mac's name, for the announcement and the server hello
    std::string networkHostName;      // the "host" of the announcement's text record
    platform::Dispatcher* dispatcher = nullptr;
    platform::Network* network = nullptr;
    platform::Announcer* announcer = nullptr;
    platform::Defaults* defaults = nullptr;  // none: nothing is stored
    // Brought up to date by the watchdog; none: nothing is kept awake.
    KeepAwake* keepAwake = nullptr;
    std::shared_ptr<const platform::Accessibility> accessibility;
    // True for a client on the local network; by default loopback and
    // link-local addresses.
    std::function<bool(const platform::Endpoint&)> isLocal;
    // Called for every session made, before it is started (tests watch them).
    std::function<void(const std::shared_ptr<StreamSession>&)> sessionMade;
    // The start and stop work each session runs in place of its own; empty:
    // the session's own (tests drive the slots without a display).
    SessionWork sessionStartWork;
    SessionWork sessionStopWork;
    // Where each session's platform pieces come from; none: the Linux one.
    std::shared_ptr<SessionEnvironment> sessionEnvironment;
    // The terminal mode's way out when the listener fails and no onFailure is set.
    std::function<void(int status)> exitProcess;
    bool testPattern = false;
    // The selection the sessions share the clipboard through; none: the clipboard.
    std::optional<std::string> clipboardName;
    std::optional<std::int64_t> maxKbps;
    // What one session's pictures may cost (width x height x fps); a client
    // asking for more gets a lower frame rate.
    std::int64_t maxPixelRate = streamLimits::defaultMaxPixelRate;
    std::optional<std::int64_t> limitKbps;
    std::int64_t limitQueueMilliseconds = 800;
};

class HostServer : public std::enable_shared_from_this<HostServer> {
public:
    // Silence thresholds of the watchdog, in seconds.
    static constexpr double releaseAfter = 2;
    static constexpr double clientTimeout = 10;
    static constexpr double parkedTime = 60;
    static constexpr double clockTolerance = 600;
    static constexpr int handshakesPerSecond = 40;
    // Connections that have not become a session's: at most this many, each
    // cancelled after this long without a datagram.
    static constexpr std::size_t strangerLimit = 256;
    static constexpr double strangerIdleSeconds = 30;

    struct RememberedRate {
        int kbps = 0;
        double at = 0;  // uptime
    };

    static std::shared_ptr<HostServer> make(HostServerSetup setup);
    // Releases the fields; sessions and connections are left as they are.
    ~HostServer();
    HostServer(const HostServer&) = delete;
    HostServer& operator=(const HostServer&) = delete;

    void start();
    void applyAnnouncement();

    // Slots.
    void startSession(const std::shared_ptr<StreamSession>& session, const std::string& deviceName);
    void startSecondSession(const std::shared_ptr<StreamSession>& session, const std::string& deviceName);
    void startControlSession(const std::shared_ptr<StreamSession>& session, const std::string& deviceName);
    void rememberRate();
    void endSession(const std::string& reason);
    void endSecondSession(const std::string& reason);
    void endControlSession(const std::string& reason);
    void endSession(platform::ByteView ofDevice, const std::string& reason);

    // Admission and dispatch.
    void handleHandshake(const ostrel::Bytes& message, const std::shared_ptr<platform::Connection>& connection);
    void handle(const ostrel::Packet& packet, const std::shared_ptr<StreamSession>& in);

    // Reachability: the outside endpoint, the ways in, meetings halfway.
    void learnOutside();
    ostrel::MacWays ways();
    void meet(const ostrel::OutsideEndpoint& client, const std::shared_ptr<StreamSession>& session);
    void meetFromAfar(const ostrel::OutsideEndpoint& client, const std::optional<ostrel::OutsideEndpoint>& client6,
                      ServerReach::AfarCompletion completion);
    std::optional<ostrel::OutsideEndpoint> outside() { return reach().outside(); }
    // Made on first read for the listener's port; none when that read finds
    // no port, and then for good.
    std::shared_ptr<PortMapper> portMapper();

    std::function<void(const std::string&)> onFailure;

    // Read by the menu and by tests.
    const std::shared_ptr<StreamSession>& session() const { return slot(SessionKind::firstDisplay).session; }
    const std::shared_ptr<StreamSession>& secondSession() const { return slot(SessionKind::secondDisplay).session; }
    const std::shared_ptr<StreamSession>& controlSession() const { return slot(SessionKind::keyboardUse).session; }
    const std::optional<std::string>& connectedDeviceName() const { return connectedDeviceName_; }
    const std::optional<ostrel::Bytes>& sessionKey() const { return sessionKey_; }
    const std::map<platform::crypto::Key32, RememberedRate>& lastRates() const { return lastRates_; }
    std::int64_t ignoredHandshakes() const { return ignoredHandshakes_; }
    std::int64_t strayPackets() const { return strayPackets_; }
    std::size_t strangerCount() const { return strangers_.size(); }
    std::optional<std::uint16_t> port() const;
    // The listener opens its port within start(): failed at once when it is taken.
    platform::ListenerState listenerState() const { return listener_->state(); }

private:
    explicit HostServer(HostServerSetup setup);

    struct Stranger {
        std::shared_ptr<platform::Connection> connection;
        double lastSeen = 0;
    };
    struct Admitted;

    double now() const;
    double wallNow() const;
    platform::Executor& main() const;

    void listenerChanged(platform::ListenerState state, std::error_code error);
    void accept(const std::shared_ptr<platform::Connection>& connection);
    void receive(const std::shared_ptr<platform::Connection>& connection);
    void received(const std::shared_ptr<platform::Connection>& connection, std::optional<platform::Bytes> content,
                  std::error_code error);
    void handle(const ostrel::Envelope& envelope, const std::shared_ptr<platform::Connection>& connection);
    void handleTransport(const ostrel::Bytes& body, const std::shared_ptr<platform::Connection>& connection);
    void checkTimeout();
    // One slot's watch: release the input when quiet, park a display, end.
    void watch(SessionSlot& slot);
    // Puts the second display beside the first, where the user last had it.
    void placeSecondDisplay(std::uint32_t second, std::uint32_t first);
    SessionSlot& slot(SessionKind kind) { return slots_[static_cast<std::size_t>(kind)]; }
    const SessionSlot& slot(SessionKind kind) const { return slots_[static_cast<std::size_t>(kind)]; }
    SessionSlot* slotOf(const std::shared_ptr<StreamSession>& session);
    void endSlot(SessionKind kind, const std::string& reason);
    // Starts the slot's session; a failed start empties the slot again.
    void beginStart(SessionKind kind, const std::shared_ptr<StreamSession>& session);
    void noteIgnoredHandshake(const std::string& text);
    void expireStrangers();

    std::shared_ptr<StreamSession> sessionOn(const platform::Connection* connection) const;
    bool slotHolds(const platform::Connection* connection) const;
    // Cancels the connection on MAIN unless a slot holds it.
    void releaseConnection(const std::shared_ptr<platform::Connection>& connection);
    void stopSession(const std::shared_ptr<StreamSession>& session);
    // MAIN: hands the heap's free pages back once a stopped session is gone.
    void giveMemoryBack();

    // A handshake's checks, cheapest first: the budget per place and per
    // second, the responder's half, a device held back after a failed start,
    // freshness, the protocol version, the display kind, trust or the open
    // pairing secret; then the reply, before any session work. (A repeat of
    // the message that opened a running session is answered before all of
    // them, in handleHandshake.)
    std::optional<Admitted> admit(const ostrel::Bytes& message, const std::shared_ptr<platform::Connection>& connection);
    void resume(StreamSession& session, const Admitted& admitted, const std::shared_ptr<platform::Connection>& connection);
    std::shared_ptr<StreamSession> makeSession(Admitted& admitted, const std::shared_ptr<platform::Connection>& connection,
                                               int startKbps, const std::string& startNote, bool isSecondary,
                                               bool controlsOwnScreen);
    bool clearDirectPath(const std::shared_ptr<platform::Connection>& connection);
    void tellWays(StreamSession& session);
    // What a session tells the server, on MAIN: its display is ready (a
    // second display goes beside the first, and follows the first each time
    // that one is made anew), and a first display's client offers a direct path.
    class SessionEvents;
    void displayReady(StreamSession& session, std::uint32_t displayID);
    void directOffer(StreamSession& session, const ostrel::OutsideEndpoint& endpoint);

    void tellDirectAnswer(StreamSession& session, const std::optional<ostrel::OutsideEndpoint>& mine);
    ServerReach& reach();
    void tellTakenOver(StreamSession& session, const std::string& byDevice);
    std::string shapeText(const StreamSession& session) const;
    // A device name from outside, escaped and between double quotes.
    static std::string quoted(std::string_view name);

    HostServerSetup setup_;
    platform::crypto::X25519KeyPair identity_;
    std::shared_ptr<platform::Listener> listener_;
    std::array<SessionSlot, 3> slots_{SessionSlot(SessionKind::firstDisplay), SessionSlot(SessionKind::secondDisplay),
                                      SessionSlot(SessionKind::keyboardUse)};
    bool secondIsPlaced_ = false;
    std::optional<std::string> connectedDeviceName_;
    std::shared_ptr<platform::Timer> watchdog_;
    // The client's key followed by the display kind.
    using FreshnessKey = std::array<std::uint8_t, 33>;
    std::map<FreshnessKey, std::uint64_t> lastHandshakeTime_;
    std::optional<ostrel::Bytes> sessionKey_;
    std::map<platform::crypto::Key32, RememberedRate> lastRates_;
    static platform::crypto::Key32 keyOf(const ostrel::Bytes& clientKey);
    std::int64_t ignoredHandshakes_ = 0;
    // Charged before the budget of all handshakes, so that one place cannot
    // spend everyone's share.
    SourceBudget sourceBudget_;
    // Devices whose clock-ahead refusal was logged with its reason.
    std::set<platform::crypto::Key32> clockBehindLogged_;
    std::int64_t handshakeSecond_ = 0;
    int handshakesThisSecond_ = 0;
    double lastIgnoredLog_ = -1e300;
    std::int64_t strayPackets_ = 0;
    double lastStrayLog_ = -1e300;
    std::vector<std::shared_ptr<platform::Connection>> punchLinks_;
    std::vector<std::string> punchTargets_;
    std::shared_ptr<ServerReach> reach_;
    std::optional<std::shared_ptr<PortMapper>> portMapper_;
    bool announced_ = false;
    std::map<const platform::Connection*, Stranger> strangers_;
};

}  // namespace vorlane
