#pragma once

// One client's session on the host: what it sends with (its SendState), the
// stream it asked for, and the handlers the server routes its packets to. The
// server makes it at admission, keeps it in one of its three slots, and
// starts, resumes and stops it. What a running session builds inside
// (display, capture, encoder, input) comes from its SessionEnvironment.
//
// Its lifecycle is one state. Start, a shape change and a capture restart are
// steps that run on the task threads one at a time; a stop asked for during a
// step takes effect when that step reaches its next checkpoint, and a shape
// asked for during a step is applied after it.

#include "Ostrel/Media/BitrateController.hpp"
#include "Ostrel/Media/ClientReport.hpp"
#include "Ostrel/Messages/HostMessage.hpp"
#include "Ostrel/Messages/MenuRequest.hpp"
#include "Ostrel/Messages/MessageAssembler.hpp"
#include "Ostrel/Input/InputPacket.hpp"
#include "Ostrel/Wire/Hello.hpp"
#include "Ostrel/Wire/MessageFragment.hpp"
#include "Ostrel/Wire/Packet.hpp"
#include "Platform/Dispatch/Dispatch.hpp"
#include "Platform/Network/Network.hpp"
#include "Platform/Store/Defaults.hpp"
#include "Vorlane/Desktop/MenuReader.hpp"
#include "Vorlane/Session/Clipboard/SessionClipboard.hpp"
#include "Vorlane/Screen/MenuBarBand.hpp"
#include "Vorlane/Server/LogLimiter.hpp"
#include "Vorlane/Session/CurrentEncoder.hpp"
#include "Vorlane/Session/DisplayPlan.hpp"
#include "Vorlane/Session/Messages/SessionDesktop.hpp"
#include "Vorlane/Session/Messages/SessionMessages.hpp"
#include "Vorlane/Session/Pointer/PointerForwarding.hpp"
#include "Vorlane/Session/SendState.hpp"
#include "Vorlane/Session/SessionEnvironment.hpp"
#include "Vorlane/Session/Sound/SessionSound.hpp"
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
    // Where the session's platform pieces come from; none: the Linux one.
    std::shared_ptr<SessionEnvironment> environment;
    // Read by the clipboard sharing ("shareClipboard"); none: nothing stored.
    const platform::Defaults* defaults = nullptr;
};

// Where a session is in its life. Every entry point checks it.
enum class SessionState {
    made,               // nothing started
    starting,           // the start step runs
    running,            // streaming, no step under way
    changingShape,      // a shape change step runs
    restartingCapture,  // the capture stopped by itself; attempts run
    stopAsked,          // a stop waits for the step under way to reach a checkpoint
    stopping,           // the stop step runs
    stopped,
};

const char* sessionStateName(SessionState state);

class StreamSession : public std::enable_shared_from_this<StreamSession> {
public:
    // Called once when start or stop work is over, from any thread; an
    // exception says the start failed.
    using Completion = std::function<void(std::exception_ptr failure)>;
    // Start or stop work; runs on the shared task threads.
    using Work = std::function<void(StreamSession& session, Completion done)>;

    // Made by the server on MAIN; starts nothing.
    StreamSession(StreamSessionSetup setup, platform::Dispatcher& dispatcher);
    StreamSession(const StreamSession&) = delete;
    StreamSession& operator=(const StreamSession&) = delete;

    // Fixed at creation.
    const std::string startNote;
    const bool isSecondary;
    const bool controlsOwnScreen;
    const ostrel::Bytes clientKey;

    // Set by the server before the start, called on MAIN: the display's ID
    // once its virtual display exists (again after it was made anew).
    std::function<void(std::uint32_t displayID)> onDisplayReady;
    // Set by the server for a first display: the client's offers of a direct path.
    std::function<void(const ostrel::OutsideEndpoint& endpoint)> onDirectOffer;

    // Seams filled by the session's inside: by default a start succeeds at
    // once and a stop only releases what the session holds here.
    Work startWork;
    Work stopWork;

    // Makes the start and stop work the session's own: the encoder, the test
    // pattern (test-pattern option and keyboard use), the display and its
    // capture, the statistics and the end summary.
    void buildInside();

    // MAIN. Runs the start step on the task threads; `done` runs on MAIN.
    void start(Completion done);
    // MAIN. Closes the send gate, releases the input, and runs the stop work
    // on the task threads once no step is under way; `done` runs on MAIN.
    // Leaves the connection alone: the server cancels it once no slot holds it.
    void stop(Completion done);
    // MAIN. The same client came back with new keys (and maybe a new path and
    // shape): the input is released and renumbered, incoming messages start
    // afresh, a keyframe is forced and the shape applied. Returns the
    // connection it replaces.
    std::shared_ptr<platform::Connection> resume(SendKeys keys, const ostrel::Hello& shape, double uptime);

    SessionState state() const;
    // The shape the stream has now.
    ostrel::Hello shape() const;
    // The ID the session's virtual display is listed under now; nothing
    // without one.
    std::optional<std::uint32_t> currentDisplayID() const;
    SendState& sendState() { return *sendState_; }
    const SendState& sendState() const { return *sendState_; }

    // MAIN. Uptime of the last opened packet.
    double lastHeard() const;
    void heard(double uptime);

    // Sends through the send state.
    bool send(const ostrel::Packet& packet);
    void sendMessage(const ostrel::HostMessage& message, int times);
    // The next frame is encoded as a keyframe.
    void forceKeyframe();

    // MAIN. The injector the client's input goes to (the start step hands it
    // over on MAIN) and the focus tracker's hook for a left click.
    void setInjector(std::shared_ptr<InputInjector> made);
    void setFocusClickHook(std::function<void()> hook);
    // Lets go of everything the client holds down.
    void releaseInput();

    // Packet handlers (MAIN). Kinds whose work is not in this build are
    // dropped with one debug line each.
    void handleInput(const ostrel::InputPacket& packet);
    void handleClientReport(const ostrel::ClientReport& report);
    void handleMessageFragment(const ostrel::MessageFragment& fragment);
    void handleMenuRequest(const ostrel::MenuRequest& request);
    void reconfigure(const ostrel::Hello& hello);
    void handleMicrophone(std::uint32_t sequence, std::uint64_t captureNanos, const ostrel::Bytes& payload);
    void resend(std::uint32_t frameID, const std::vector<std::uint16_t>& indices);
    void requestKeyframe();
    void handleClipboardPacket(const ostrel::Packet& packet);

    // The pointer-shape room, for tests.
    const PointerForwarding& pointer() const { return *pointer_; }

    // The video path, for tests and the statistics.
    const VideoSendPath& videoPath() const { return *sendPath_; }
    // The clipboard room of a first display's session; none for second
    // displays and keyboard use, which never share the clipboard.
    SessionClipboard* clipboard() { return clipboard_.get(); }
    // The sound room, for tests.
    const SessionSound& sound() const { return *sound_; }

private:
    platform::Executor& main() const { return dispatcher_.main(); }
    std::shared_ptr<SessionMessages> makeMessages();
    // A packet of a kind no room serves yet: one line, held back per kind,
    // since the client decides how many come.
    void notYet(const std::string& what);
    void runOnPool(const Work& work, Completion done);

    // Steps and their checkpoints.
    bool carryOn() const;             // false once a stop was asked for
    void stepEnded();                 // runs a stop asked for, or the next shape
    void runStop();
    void stopFinished();
    bool shapeWaiting() const;

    // The session's own start and stop, the default start and stop work.
    void startInside(Completion done);
    void startCaptureAndFinish(int width, int height, int fps, int scaleCode, Completion done);
    void stopInside();
    void startTestPattern(int width, int height, int fps);
    void startStats();
    void logSummary();
    std::shared_ptr<HEVCEncoder> makeEncoder(int width, int height, int fps);
    void changeShape(ostrel::Hello hello);
    void finishShapeChange(const ostrel::Hello& hello, std::shared_ptr<HEVCEncoder> made, bool resized, DisplayPlan plan,
                           double beganSeconds);

    // The virtual display of a first or second display session.
    std::string displayName() const;
    std::shared_ptr<SessionDisplay> display() const;
    void setDisplay(std::shared_ptr<SessionDisplay> made);
    void announceDisplay(const SessionDisplay& made);
    void wireCapture(int fps);
    void stopDisplay();
    // The labels of the display's keyboard layout, for the client's keys.
    void sendKeyLabels();
    // The capture stopped by itself: attempts follow on the task threads.
    void restartCapture();
    void captureAttempt(int attempt);
    // Hands the injector to MAIN.
    void publishInjector(std::shared_ptr<InputInjector> made);
    // What follows the desktop of a (new) display: its menus, its input and,
    // on a first display, the focus tracker.
    void followDesktop(std::optional<std::uint32_t> displayID, std::shared_ptr<InputInjector> injector);
    void startFocusTracker(std::shared_ptr<platform::AccessibilityBus> bus, std::shared_ptr<InputInjector> injector);
    void stopFocusTracker();
    // MAIN. The client's corners: the band is made on the first, applied to
    // every picture and mapped into the injector's clicks.
    void setMenuBarCorners(const ostrel::HostMessage::MenuBarCorners& corners);
    void remapInjectorThroughBand();
    // Hands the cursor of the display to the pointer room on MAIN.
    void publishCursor(std::uint32_t displayID);

    // What a resumed session resets besides its keys.
    void stopMicrophone();
    void resetIncomingMessages();
    void resetClipboardLink();

    platform::Dispatcher& dispatcher_;
    const std::shared_ptr<SessionEnvironment> environment_;
    const std::shared_ptr<SendState> sendState_;
    const std::shared_ptr<CurrentEncoder> currentEncoder_ = std::make_shared<CurrentEncoder>();
    // Pictures in, datagrams out; it holds the send state and the encoder.
    const std::shared_ptr<VideoSendPath> sendPath_;
    // Made with the session, so the pointer room's cursor switch never races
    // its making; the steps start and stop it.
    const std::shared_ptr<SessionCapture> capture_;
    // The pointer shape for a client that draws the pointer itself (MAIN).
    const std::shared_ptr<PointerForwarding> pointer_;
    // MAIN only, once made.
    const std::shared_ptr<SessionClipboard> clipboard_;
    // Hands the pasteboard of this display (none: the session has no display)
    // to the clipboard room on MAIN.
    void sharePasteboardOf(std::optional<std::uint32_t> displayID);
    // The desktop of the display streamed (or of the user's own, for
    // keyboard use), and the message side that reads it.
    const std::shared_ptr<SessionDesktop> desktop_;
    // The menus of the display streamed now, which the message side answers from.
    const std::shared_ptr<class CurrentMenus> currentMenus_;
    const std::shared_ptr<SessionMessages> messages_;

    // Guards the lifecycle fields below; held briefly, never across a step
    // and never together with the send state's lock.
    mutable std::mutex lifecycleLock_;
    SessionState state_ = SessionState::made;
    ostrel::Hello shape_;
    // The newest shape asked for while a step ran.
    std::optional<ostrel::Hello> pendingShape_;
    std::vector<Completion> stopDone_;

    // Guards currentDisplay. Whoever needs it copies it under the lock and
    // uses the copy outside.
    mutable std::mutex stateLock;
    std::shared_ptr<SessionDisplay> currentDisplay;

    // Sound both ways; it sends through the send state.
    const std::shared_ptr<SessionSound> sound_;
    // Owned by the step under way (the state lets one run at a time).
    std::unique_ptr<TestPattern> patternTimer_;
    std::shared_ptr<platform::Timer> statsTimer_;
    int captureFPS_ = 60;
    bool captureWired_ = false;  // a display session: its capture is in use

    // Guards the focus tracker, which the task threads set and the stop reads.
    mutable std::mutex desktopLock_;
    std::shared_ptr<class FocusTracker> focusTracker_;

    // MAIN only.
    double lastHeard_ = 0;
    // The lines the client's packets cause.
    LogLimiter packetLines_;
    std::shared_ptr<InputInjector> injector_;
    std::function<void()> focusTrackerClientClicked_;
    std::shared_ptr<MenuBarBand> band_;
};

}  // namespace vorlane
