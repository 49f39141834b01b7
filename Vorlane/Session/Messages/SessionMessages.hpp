#pragma once

// The session's message side: joins the client's message pieces,
// acknowledges each completed message before anything else, and hands every
// kind to what serves it; answers the client's menu, app and window requests
// on the shared menus queue; carries out its choice of an app or a window;
// and tells the client which app is in front.

#include "Ostrel/Messages/HostMessage.hpp"
#include "Ostrel/Messages/MenuRequest.hpp"
#include "Ostrel/Messages/MessageAssembler.hpp"
#include "Ostrel/Reach/OutsideEndpoint.hpp"
#include "Ostrel/Wire/MessageFragment.hpp"
#include "Ostrel/Wire/Packet.hpp"
#include "Platform/Desktop/Desktop.hpp"
#include "Platform/Dispatch/Dispatch.hpp"
#include "Vorlane/Desktop/MenuReader.hpp"
#include "Vorlane/Server/LogLimiter.hpp"
#include "Vorlane/Session/SessionRoom.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>

namespace vorlane {

// What the session's other rooms serve of the client's messages. One that is
// not set is not part of this build: its kind is dropped with a debug line.
struct MessageServices {
    std::function<void(bool on)> setPointerDrawnByClient;
    std::function<void(double left, double right)> setMenuBarCorners;
    std::function<void()> refreshMenuBarSoon;
    std::function<void(const ostrel::OutsideEndpoint& endpoint)> directOffer;
    std::function<void(bool on)> setMicrophoneOffered;
    std::function<void(bool on)> setAudioWanted;
    // Clipboard sharing: true when sharing is on and the message was taken
    // (the link acts on clipboard kinds and ignores the rest); false drops it.
    std::function<bool(const ostrel::HostMessage& message)> clipboard;
};

class SessionMessages : public std::enable_shared_from_this<SessionMessages> {
public:
    static constexpr int iconSide = 64;
    static constexpr int previewLongestSide = 480;
    static constexpr double pauseAfterIcon = 0.008;
    static constexpr const char* menuQueueName = "vantel.menus";
    // Requests of one session waiting on the menus queue; more are dropped.
    static constexpr int maxWaitingRequests = 8;

    // What is particular to the message side; the rest comes with the room's context.
    struct Setup {
        // A second display or keyboard use: only the first six kinds are served.
        bool isSecondary = false;
        // The desktop of the session's display; null while there is none.
        std::function<std::shared_ptr<platform::Desktop>()> desktop;
        // Where a chosen window goes: the bounds of the session's display;
        // none for keyboard use or a display that is gone.
        std::function<std::optional<platform::DesktopRect>()> targetBounds;
        // The front app's menus; null when this build reads none.
        std::shared_ptr<MenuReader> menus;
        MessageServices services;
        // Windows of this process are never listed.
        pid_t ownPid = 0;
    };

    // Nothing is sent once the client link's gate is closed.
    static std::shared_ptr<SessionMessages> make(const RoomContext& room, Setup setup);
    SessionMessages(const SessionMessages&) = delete;
    SessionMessages& operator=(const SessionMessages&) = delete;

    // MAIN: one received piece of a client message.
    void handleMessageFragment(const ostrel::MessageFragment& fragment);
    // MAIN: queues the menu work and returns.
    void handleMenuRequest(const ostrel::MenuRequest& request);
    // Queue the lists on the menus queue and return.
    void sendApps(std::uint16_t requestID, bool all);
    void sendWindows(std::uint16_t requestID);
    // MAIN, first display only: the front app's name now and at each change.
    void startFrontAppNotes();
    // MAIN: the session's display (and so its desktop) may be another one
    // now; the front-app notes follow it.
    void desktopChanged();
    // MAIN: work still queued does nothing; the front-app notes end.
    void stop();
    // MAIN: a resumed client's message IDs start afresh.
    void resetIncoming();
    // MAIN: what the other rooms serve, filled in as they start.
    MessageServices& services() { return setup_.services; }

private:
    SessionMessages(const RoomContext& room, Setup setup);
    void dispatch(const ostrel::HostMessage& message);
    void chooseApp(const std::string& bundleID);
    void chooseWindow(std::uint32_t windowID);
    void sendIcons(std::shared_ptr<platform::Desktop> desktop, std::vector<std::string> ids, std::size_t next);
    void sendPreviews(std::shared_ptr<platform::Desktop> desktop, std::vector<std::uint32_t> ids, std::size_t next);
    void announceFrontApp();
    void watchFrontApp();
    bool alive() const { return !stopped_.load(); }
    // Queues a request's work on the menus queue unless the session already
    // has as many waiting as it may; the work runs while the room lives.
    void postRequest(std::function<void(SessionMessages&)> work);
    // A line the client's messages cause, held back per kind (a fixed text)
    // so that a client cannot flood the log.
    void note(std::string_view kind, const std::string& text);
    void notServed(const std::string& what);

    Setup setup_;
    platform::Dispatcher& dispatcher_;
    const std::shared_ptr<ClientLink> client_;
    // The session's own queue for menu requests and window choices, which
    // read the accessibility bus.
    const std::shared_ptr<platform::Executor> menuQueue_;
    std::atomic<bool> stopped_{false};
    // Requests queued and not yet begun: a client that asks faster than the
    // queue answers cannot pile up work (taken on MAIN, given back on the queue).
    std::atomic<int> waitingRequests_{0};
    LogLimiter lines_;
    // MAIN only.
    ostrel::MessageAssembler incoming_;
    bool frontAppNotesStarted_ = false;
    std::unique_ptr<platform::Desktop::Subscription> frontAppObserver_;
    // The desktop the observer watches.
    std::shared_ptr<platform::Desktop> observed_;
};

}  // namespace vorlane
