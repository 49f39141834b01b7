#pragma once

// One client's session on the host: its connection and keys, the stream it
// asked for, its rate state, and the handlers the server routes its packets
// to. The server makes it at admission, keeps it in one of its three slots,
// and starts and stops it; what a running session builds inside (display,
// capture, encoder, sound, messages) is added by its start work.

#include "Ostrel/Media/BitrateController.hpp"
#include "Ostrel/Media/ClientReport.hpp"
#include "Ostrel/Messages/HostMessage.hpp"
#include "Ostrel/Messages/MenuRequest.hpp"
#include "Ostrel/Messages/MessageAssembler.hpp"
#include "Ostrel/Security/SecureReceiver.hpp"
#include "Ostrel/Security/SecureSender.hpp"
#include "Ostrel/Media/SendBudget.hpp"
#include "Ostrel/Wire/Hello.hpp"
#include "Ostrel/Wire/MessageFragment.hpp"
#include "Ostrel/Wire/Packet.hpp"
#include "Platform/Dispatch.hpp"
#include "Platform/Network.hpp"
#include "Vorlane/Input/InputInjector.hpp"
#include "Vorlane/Screen/DisplayAgent.hpp"
#include "Vorlane/Screen/HEVCEncoder.hpp"
#include "Vorlane/Screen/ScreenCapturer.hpp"
#include "Vorlane/Server/LinkLimiter.hpp"
#include "Vorlane/Session/Clipboard/SessionClipboard.hpp"
#include "Vorlane/Session/DisplayPlan.hpp"
#include "Vorlane/Session/TestPattern.hpp"
#include "Vorlane/Session/VideoSendPath.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vorlane {

// What the handshake decided for a new session.
struct StreamSessionSetup {
    std::shared_ptr<platform::Connection> connection;
    ostrel::Hello hello;
    std::shared_ptr<ostrel::SecureSender> sender;
    std::shared_ptr<ostrel::SecureReceiver> receiver;
    ostrel::Bytes handshakeMessage;
    ostrel::Bytes handshakeReply;
    int startKbps = 0;
    int ceilingKbps = 0;
    int floorKbps = 0;
    std::string startNote;
    bool isSecondary = false;
    bool controlsOwnScreen = false;
    // The client's raw static public key, kept for every kind so that
    // forgetting a device can find all its sessions.
    ostrel::Bytes clientKey;
    // The link-limit option: each session then gets a limiter of its own.
    std::optional<std::int64_t> limitKbps;
    std::int64_t limitQueueMilliseconds = 800;
};

class StreamSession : public std::enable_shared_from_this<StreamSession> {
public:
    // Called once when start or stop work is over, from any thread; an
    // exception says the start failed.
    using Completion = std::function<void(std::exception_ptr failure)>;
    // Start or stop work; runs on the shared task threads.
    using Work = std::function<void(StreamSession& session, Completion done)>;

    // Made by the server on MAIN; starts nothing. The limiter exists when the
    // host runs with a link limit.
    StreamSession(StreamSessionSetup setup, platform::Dispatcher& dispatcher);
    StreamSession(const StreamSession&) = delete;
    StreamSession& operator=(const StreamSession&) = delete;

    // Fixed at creation.
    const std::string startNote;
    const bool isSecondary;
    const bool controlsOwnScreen;
    const ostrel::Bytes clientKey;
    const std::shared_ptr<LinkLimiter> limiter;

    // Guards the send-side fields below. Never held together with stateLock.
    mutable std::mutex sendLock;
    std::shared_ptr<platform::Connection> connection;
    ostrel::Hello shape;
    std::shared_ptr<ostrel::SecureSender> sender;
    std::shared_ptr<ostrel::SecureReceiver> receiver;
    ostrel::Bytes handshakeMessage;
    ostrel::Bytes handshakeReply;
    ostrel::BitrateController bitrate;
    ostrel::SendBudget budget;
    std::vector<ostrel::ClientReport> clientReports;
    std::int64_t bytesSinceReport = 0;
    std::optional<double> lastReportTime;
    bool parked = false;
    bool isStopped = false;
    bool keyframeWanted = false;
    std::int64_t keyframesForced = 0;
    std::uint16_t nextMessageID = 1;

    // Shape changes in progress and the newest shape waiting.
    bool isReconfiguring = false;
    std::optional<ostrel::Hello> pendingShape;
    // A capture restart is running.
    bool isRestartingCapture = false;

    // Guards currentDisplay and currentEncoder. Whoever needs one copies it
    // under the lock and uses the copy outside.
    mutable std::mutex stateLock;
    std::shared_ptr<DisplayAgent> currentDisplay;
    std::shared_ptr<HEVCEncoder> currentEncoder;

    // MAIN only. The start work publishes the injector and the focus
    // tracker's click hook by posting to MAIN, and the stop work clears them
    // the same way, so the packet dispatch never races their hand-off.
    double lastHeard = 0;  // uptime of the last opened packet
    std::shared_ptr<InputInjector> injector;
    std::function<void()> focusTrackerClientClicked;
    std::function<void(std::uint32_t displayID)> onDisplayReady;
    // Set by the server for a first display: the client's offers of a direct path.
    std::function<void(const ostrel::OutsideEndpoint& endpoint)> onDirectOffer;

    // Seams filled by the session's inside: by default a start succeeds at
    // once and a stop only releases what the session holds here.
    Work startWork;
    Work stopWork;

    static constexpr std::size_t maxClientReports = 50000;

    // The plan of the display a client of this working size and scale code
    // gets.
    static DisplayPlan displayPlan(int width, int height, int clientScale) { return vorlane::displayPlan(width, height, clientScale); }

    // Makes the start and stop work the session's own: the encoder, the test
    // pattern (test-pattern option and keyboard use), the statistics and the
    // end summary. Called by the host as each session is made.
    void buildInside();

    // Runs the start work on the task threads; `done` runs on MAIN.
    void start(Completion done);
    // Marks the session stopped, releases the input, runs the stop work on
    // the task threads; `done` runs on MAIN. Leaves the connection alone: the
    // server cancels it once no slot holds it.
    void stop(Completion done);

    // Seals one packet and sends it on the current connection, after the link
    // limiter when there is one; false when it did not leave.
    bool send(const ostrel::Packet& packet);
    // The next frame is encoded as a keyframe.
    void forceKeyframe();
    // Encodes and cuts one host message under the next message ID and sends
    // the whole set of pieces `times` times in a row, so that a lost piece is
    // likely covered by a later pass; the client acknowledges repeats without
    // handling them twice. A message the client would refuse is not sent.
    void sendMessage(const ostrel::HostMessage& message, int times);

    // Packet handlers (MAIN). Kinds whose work is not in this build are
    // dropped with one debug line each.
    void handleClientReport(const ostrel::ClientReport& report);
    void handleMessageFragment(const ostrel::MessageFragment& fragment);
    void handleMenuRequest(const ostrel::MenuRequest& request);
    void reconfigure(const ostrel::Hello& hello);
    void handleMicrophone(std::uint32_t sequence, std::uint64_t captureNanos, const ostrel::Bytes& payload);
    void resend(std::uint32_t frameID, const std::vector<std::uint16_t>& indices);
    void requestKeyframe();
    void handleClipboardPacket(const ostrel::Packet& packet);

    // What a resumed session resets besides its keys.
    void stopMicrophone();
    void resetIncomingMessages();
    void resetClipboardLink();
    // Makes the clipboard room of a first display's session; "shareClipboard"
    // is read from `defaults` at every use.
    void makeClipboardRoom(const platform::Defaults* defaults);

    // The video path: pictures in, datagrams out (made with the session).
    const std::shared_ptr<VideoSendPath> sendPath;

private:
    platform::Dispatcher& dispatcher_;
    // MAIN only; none for second displays and keyboard use.
    std::shared_ptr<SessionClipboard> clipboard_;
    // The client's message pieces being joined (MAIN).
    ostrel::MessageAssembler incomingMessages_;
    void handleHostMessage(const ostrel::HostMessage& message);
    void runOnPool(const Work& work, Completion done);

    // The session's own start and stop, the default start and stop work.
    void startInside();
    void stopInside();
    void startTestPattern(int width, int height, int fps);
    void startStats();
    void logSummary();
    std::shared_ptr<HEVCEncoder> makeEncoder(int width, int height, int fps);
    std::shared_ptr<HEVCEncoder> encoder() const;
    bool stopped() const;
    void applyShapes(ostrel::Hello first);
    void changeShape(const ostrel::Hello& hello);
    VideoSendPath::Options sendPathOptions() const;

    // The virtual display of a first or second display session.
    std::string displayName() const;
    std::shared_ptr<DisplayAgent> display() const;
    void setDisplay(std::shared_ptr<DisplayAgent> agent);
    void startDisplayAndCapture(int width, int height, int fps, int scaleCode);
    void announceDisplay(const DisplayAgent& agent);
    void wireCapturer(int fps);
    void stopDisplay();
    // The labels of the display's keyboard layout, for the client's keys.
    void sendKeyLabels();
    // Called when the capture stopped by itself; the restart runs as a task.
    void restartCapture();
    void runCaptureRestart();

    // The injector on a virtual display, or on the user's own display for
    // keyboard use; published on MAIN.
    std::shared_ptr<InputInjector> injectorOn(const DisplayAgent& agent);
    std::shared_ptr<InputInjector> injectorOnUserDisplay();
    void publishInjector(std::shared_ptr<InputInjector> made);

    // Held by start, stop and each shape change for their whole run, so that
    // a stop waits for a start or change under way and nothing they make
    // outlives the session.
    std::mutex lifecycleLock_;
    // Task threads, under lifecycleLock_.
    std::unique_ptr<TestPattern> patternTimer_;
    std::shared_ptr<platform::Timer> statsTimer_;
    // Task threads, under lifecycleLock_; its handlers hop off the capture
    // thread before touching the session.
    ScreenCapturer capturer_;
    int captureFPS_ = 60;
};

}  // namespace vorlane
