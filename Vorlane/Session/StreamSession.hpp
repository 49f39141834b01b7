#pragma once

// One client's session on the host: what it sends with (its SendState), the
// stream it asked for, and the handlers the server routes its packets to. The
// server makes it at admission, keeps it in one of its three slots, and
// starts, resumes and stops it. What a running session builds inside
// (display, capture, encoder, input) comes from its SessionEnvironment.
//
// The session itself holds the lifecycle (one state, see SessionLifecycle),
// the order in which its rooms start and stop, and the routing of packets and
// of what one room reports to the others; the work is the rooms'.

#include "Ostrel/Media/BitrateController.hpp"
#include "Ostrel/Media/ClientReport.hpp"
#include "Ostrel/Messages/HostMessage.hpp"
#include "Ostrel/Messages/MenuRequest.hpp"
#include "Ostrel/Input/InputPacket.hpp"
#include "Ostrel/Reach/OutsideEndpoint.hpp"
#include "Ostrel/Wire/Hello.hpp"
#include "Ostrel/Wire/MessageFragment.hpp"
#include "Ostrel/Wire/Packet.hpp"
#include "Platform/Dispatch/Dispatch.hpp"
#include "Platform/Network/Network.hpp"
#include "Platform/Store/Defaults.hpp"
#include "Vorlane/Session/Clipboard/SessionClipboard.hpp"
#include "Vorlane/Session/CurrentEncoder.hpp"
#include "Vorlane/Session/Messages/SessionDesktop.hpp"
#include "Vorlane/Session/Messages/SessionMessages.hpp"
#include "Vorlane/Session/Pointer/PointerForwarding.hpp"
#include "Vorlane/Session/SendState.hpp"
#include "Vorlane/Session/SessionEnvironment.hpp"
#include "Vorlane/Session/SessionLifecycle.hpp"
#include "Vorlane/Session/SessionRoom.hpp"
#include "Vorlane/Session/Sound/SessionSound.hpp"
#include "Vorlane/Session/VideoSendPath.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorlane {

class StreamSession;

// What a session tells its server, on MAIN.
class StreamSessionEvents {
public:
    virtual ~StreamSessionEvents() = default;
    // The session's virtual display is listed under this ID (again after it
    // was made anew).
    virtual void displayReady(StreamSession& session, std::uint32_t displayID) = 0;
    // The client offers a direct path.
    virtual void directOffer(StreamSession& session, const ostrel::OutsideEndpoint& endpoint) = 0;
};

// Start or stop work in place of the session's own, on the task threads;
// `done` once it is over (an exception: the start failed).
using SessionWork = std::function<void(SessionCompletion done)>;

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
    // The host's options the session follows: the test pattern streamed in
    // place of a display, and the selection the clipboard is shared through
    // (none: the clipboard itself).
    bool testPattern = false;
    std::optional<std::string> clipboardName;
    // Who hears of the display and the client's offers; none: nobody.
    std::shared_ptr<StreamSessionEvents> events;
    // Empty: the session's own start (the display room's steps) and stop.
    SessionWork startWork;
    SessionWork stopWork;
};

class SessionBand;
class SessionDisplayRoom;
class SessionFocus;
class SessionInput;
class CurrentMenus;

class StreamSession : public std::enable_shared_from_this<StreamSession> {
    struct Private {};

public:
    // Called once when start or stop work is over, from any thread; an
    // exception says the start failed.
    using Completion = SessionCompletion;

    // Made by the server on MAIN, rooms and all; starts nothing.
    static std::shared_ptr<StreamSession> make(StreamSessionSetup setup, platform::Dispatcher& dispatcher);
    StreamSession(const Private&, StreamSessionSetup setup, platform::Dispatcher& dispatcher);
    ~StreamSession();
    StreamSession(const StreamSession&) = delete;
    StreamSession& operator=(const StreamSession&) = delete;

    // Fixed at creation.
    const std::string startNote;
    const bool isSecondary;
    const bool controlsOwnScreen;
    const ostrel::Bytes clientKey;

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

    // Packet handlers (MAIN).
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
    // What every room is made from.
    RoomContext room() const { return RoomContext{&dispatcher_, sendState_, environment_}; }
    // The rooms that report to the session, made by make() once it is shared.
    void makeReportingRooms();
    SessionMessages::Setup messagesSetup();
    void runOnPool(SessionWork work, Completion done);
    void startInside(Completion done);
    void stopInside(Completion done);
    // A step is over: runs a stop asked for, or the next shape.
    void stepEnded();
    std::function<void()> stepEndedLater();
    void runStop();
    void stopFinished();
    void changeShape(const ostrel::Hello& hello);

    // What the display room reports, routed to the other rooms.
    void displayShown(std::uint32_t displayID);
    void displayLost();
    void desktopReached(std::optional<std::uint32_t> displayID, std::shared_ptr<InputInjector> injector);
    void captureStarted(std::uint32_t displayID, bool atStart);

    platform::Dispatcher& dispatcher_;
    const bool testPattern_;
    const std::shared_ptr<StreamSessionEvents> events_;
    const SessionWork startWork_;
    const SessionWork stopWork_;
    const std::shared_ptr<SessionEnvironment> environment_;
    const std::shared_ptr<SendState> sendState_;
    const std::shared_ptr<SessionLifecycle> lifecycle_;
    const std::shared_ptr<CurrentEncoder> currentEncoder_ = std::make_shared<CurrentEncoder>();
    // Pictures in, datagrams out, on the session's own pacer queue; it holds
    // the send state, the encoder and that queue.
    const std::shared_ptr<VideoSendPath> sendPath_;
    // Made with the session, so the pointer room's cursor switch never races
    // its making; the display room starts and stops it.
    const std::shared_ptr<SessionCapture> capture_;
    // The pointer shape for a client that draws the pointer itself (MAIN).
    const std::shared_ptr<PointerForwarding> pointer_;
    // MAIN only, once made.
    const std::shared_ptr<SessionClipboard> clipboard_;
    // The desktop of the display streamed (or of the user's own, for
    // keyboard use), which the message side reads.
    const std::shared_ptr<SessionDesktop> desktop_;
    // The menus of the display streamed now, which the message side answers from.
    const std::shared_ptr<CurrentMenus> currentMenus_;
    const std::shared_ptr<SessionInput> input_;
    const std::shared_ptr<SessionFocus> focus_;
    // Sound both ways; it sends through the send state.
    const std::shared_ptr<SessionSound> sound_;
    // Made by make(), never replaced.
    std::shared_ptr<SessionDisplayRoom> display_;
    std::shared_ptr<SessionBand> band_;
    std::shared_ptr<SessionMessages> messages_;

    // MAIN only.
    double lastHeard_ = 0;
};

}  // namespace vorlane
