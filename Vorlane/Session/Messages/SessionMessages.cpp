/*
 * Turns a client's message pieces into work for the session and sends back the answers. Pieces are
 * joined and dispatched on MAIN; settings go straight to the service callbacks, while menu, list
 * and window requests pass through postRequest to the menus queue. Lists go out from that queue
 * first, then icons follow step by step on MAIN and previews on the task pool. Posted work holds
 * the room weakly and checks the stop flag at various points, so it may outlive the session
 * harmlessly. Front-app notes are a separate path, driven by the desktop's activation events on
 * MAIN.
 */
#include "Vorlane/Session/Messages/SessionMessages.hpp"

#include "Ostrel/Text/Text.hpp"
#include "Platform/System/Process.hpp"
#include "Vorlane/Desktop/AppSwitcher.hpp"
#include "Vorlane/Desktop/WindowSwitcher.hpp"
#include "Vorlane/Server/Log.hpp"

#include <cstdio>
#include <unistd.h>

namespace vorlane {
namespace {

using M = ostrel::HostMessage;

// Joins several lambdas into one visitor by inheriting the call operator of each, so std::visit
// picks the handler by the type held.
template <typename... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// The constructor is private, so make_shared cannot reach it. The room must be owned by a
// shared_ptr, because its posted work starts from weak_from_this, which is empty otherwise.
std::shared_ptr<SessionMessages> SessionMessages::make(const RoomContext& room, Setup setup) {
    return std::shared_ptr<SessionMessages>(new SessionMessages(room, std::move(setup)));
}

SessionMessages::SessionMessages(const RoomContext& room, Setup setup)
    : setup_(std::move(setup)),
      dispatcher_(*room.dispatcher),
      client_(room.link),
      menuQueue_(room.dispatcher->makeQueue(menuQueueName)) {
    // A zero process ID stands for this process. The two empty functions set below let the other
    // methods call desktop and targetBounds without first testing whether they were given.
    if (!setup_.ownPid) setup_.ownPid = getpid();
    if (!setup_.desktop) setup_.desktop = [] { return std::shared_ptr<platform::Desktop>(); };
    if (!setup_.targetBounds) setup_.targetBounds = [] { return std::optional<platform::DesktopRect>(); };
}

void SessionMessages::postRequest(std::function<void(SessionMessages&)> work) {
    // The count is taken before it is tested, so simultaneous callers cannot both pass on the last
    // place. With eight waiting, a ninth caller reads 8, gives its place back and is dropped.
    if (waitingRequests_.fetch_add(1) >= maxWaitingRequests) {
        waitingRequests_.fetch_sub(1);
        note("requests: too many", "messages: the client asks faster than it is answered; requests dropped");
        return;
    }
    std::weak_ptr<SessionMessages> weak = weak_from_this();
    menuQueue_->post([weak, work = std::move(work)] {
        // The lock keeps the room alive while the work runs. If the room is already gone its
        // counter went with it, so there is nothing to give back.
        auto self = weak.lock();
        if (!self) return;
        // Given back before the work starts, and also when the session has stopped: the limit
        // covers waiting requests, not the one being answered.
        self->waitingRequests_.fetch_sub(1);
        if (self->alive()) work(*self);
    });
}

void SessionMessages::note(std::string_view kind, const std::string& text) {
    lines_.log(kind, text, dispatcher_.clock().uptimeNow());
}

void SessionMessages::notServed(const std::string& what) { note(what, "DEBUG: dropped " + what + " (not served yet)"); }

void SessionMessages::handleMessageFragment(const ostrel::MessageFragment& fragment) {
    TESSARY_EXPECT_ON(dispatcher_.main());
    auto receipt = incoming_.receive(fragment);
    // Acknowledged before decoding: a message that does not read is not worth a resend either.
    if (receipt.acknowledge) client_->send(ostrel::Packet::MessageAck{fragment.messageID});
    // Until the last missing piece arrives there is nothing to decode. A whole message that does
    // not decode is dropped without a line.
    if (!receipt.whole) return;
    if (const auto message = M::decode(*receipt.whole)) dispatch(*message);
}

void SessionMessages::resetIncoming() {
    TESSARY_EXPECT_ON(dispatcher_.main());
    // Half-joined messages go too, so old pieces cannot mix with new ones that reuse their IDs.
    incoming_ = ostrel::MessageAssembler();
}

void SessionMessages::dispatch(const M& message) {
    const bool everySession = message.as<M::ClientNote>() || message.as<M::PointerDrawnByClient>() ||
                              message.as<M::WindowsRequest>() || message.as<M::WindowChoice>() ||
                              message.as<M::AppsRequest>() || message.as<M::AppChoice>();
    // A second display or keyboard use takes only the kinds above, and the
    // clipboard's where the session has a clipboard room (keyboard use).
    const bool clipboardKind = message.as<M::Clipboard>() || message.as<M::ClipboardOffer>();
    if (!everySession && !clipboardKind && setup_.isSecondary) return;
    // Callbacks are looked up at each message because rooms fill them in later; one that is
    // missing now may be there for the next message.
    auto& s = setup_.services;
    // The argument only selects the handler; the callback is given the whole message, whichever
    // kind it holds.
    const auto toClipboard = [&](const auto&) {
        if (s.clipboard) s.clipboard(message);
    };
    std::visit(
        Overloaded{
            [&](const M::ClientNote& clientNote) { note("client says", "client says: " + outsideText(clientNote.text)); },
            [&](const M::PointerDrawnByClient& on) {
                if (s.setPointerDrawnByClient) s.setPointerDrawnByClient(on.value);
                else notServed("whether the client draws the pointer");
            },
            [&](const M::WindowsRequest& request) { sendWindows(request.requestID); },
            [&](const M::WindowChoice& choice) {
                // The ID is copied into the work, since the message is gone by the time the queue
                // reaches it.
                postRequest([id = choice.windowID](SessionMessages& self) { self.chooseWindow(id); });
            },
            [&](const M::AppsRequest& request) { sendApps(request.requestID, request.all); },
            [&](const M::AppChoice& choice) {
                std::weak_ptr<SessionMessages> weak = weak_from_this();
                // Posted rather than called, so the choice is carried out after the handling of
                // this message has returned.
                dispatcher_.main().post([weak, id = choice.bundleID] {
                    if (auto self = weak.lock()) self->chooseApp(id);
                });
            },
            [&](const M::MenuBarCorners& corners) {
                char text[128];
                // The corners are fractions, so 0.125 is logged as 12.5 %. A number too long for
                // the buffer is cut, not written past its end.
                std::snprintf(text, sizeof text, "client's corners reach %.1f %% and %.1f %% into the menu bar",
                              corners.left * 100, corners.right * 100);
                note("menu-bar corners", text);
                if (s.setMenuBarCorners) s.setMenuBarCorners(corners.left, corners.right);
                else notServed("the menu-bar corners");
            },
            [&](const M::DirectOffer& offer) {
                if (s.directOffer) s.directOffer(offer.endpoint);
            },
            [&](const M::MicrophoneOffered& on) {
                if (s.setMicrophoneOffered) s.setMicrophoneOffered(on.value);
                else notServed("a microphone offer");
            },
            [&](const M::AudioWanted& on) {
                if (s.setAudioWanted) s.setAudioWanted(on.value);
                else notServed("a sound wish");
            },
            // Clipboard kinds and those only the host sends.
            [&](const M::Clipboard& kind) { toClipboard(kind); },
            [&](const M::ClipboardOffer& kind) { toClipboard(kind); },
            [&](const M::MenuReply& kind) { toClipboard(kind); },
            [&](const M::PointerShape& kind) { toClipboard(kind); },
            [&](const M::MicrophoneWanted& kind) { toClipboard(kind); },
            [&](const M::WindowList& kind) { toClipboard(kind); },
            [&](const M::WindowPreview& kind) { toClipboard(kind); },
            [&](const M::FrontApp& kind) { toClipboard(kind); },
            [&](const M::DirectAnswer& kind) { toClipboard(kind); },
            [&](const M::MacWays& kind) { toClipboard(kind); },
            [&](const M::TakenOver& kind) { toClipboard(kind); },
            [&](const M::AppList& kind) { toClipboard(kind); },
            [&](const M::AppIcon& kind) { toClipboard(kind); },
            [&](const M::TextFieldEntered& kind) { toClipboard(kind); },
        },
        message.value);
}

void SessionMessages::chooseApp(const std::string& bundleID) {
    TESSARY_EXPECT_ON(dispatcher_.main());
    const auto desktop = setup_.desktop();
    // No desktop and an app that is not found both end as an empty name, and so in the same log
    // line.
    const auto name = desktop ? AppSwitcher::bringToFront(*desktop, bundleID) : std::nullopt;
    if (!name) note("apps: no such app", "apps: the app the client chose is not on this Mac");
    else note("apps: brought", "apps: brought " + outsideText(*name) + " to the front");
}

void SessionMessages::chooseWindow(std::uint32_t windowID) {
    TESSARY_EXPECT_ON(*menuQueue_);
    if (!alive()) return;
    // An empty target is passed on as it is; it means the session has no display bounds to offer
    // for the window.
    const auto target = setup_.targetBounds();
    const auto desktop = setup_.desktop();
    const auto app = desktop ? WindowSwitcher::bringToFront(*desktop, windowID, target, setup_.ownPid) : std::nullopt;
    if (!app) note("windows: gone", "windows: the window the client chose is gone");
    else note("windows: brought", "windows: brought a window of " + outsideText(*app) + " to the front");
}

void SessionMessages::handleMenuRequest(const ostrel::MenuRequest& request) {
    TESSARY_EXPECT_ON(dispatcher_.main());
    if (!setup_.menus) {
        notServed("a menu request");
        return;
    }
    postRequest([request](SessionMessages& self) {
        auto& menus = *self.setup_.menus;
        if (!request.perform) {
            // For a search, expectedTitle carries the text to look for and the path is not used; a
            // plain listing uses the path alone. Both answer with a MenuReply under the request's
            // ID, whereas performing an item sends no reply and only logs a refusal.
            const auto reply = request.isSearch ? menus.search(request.requestID, request.expectedTitle)
                                                : menus.list(request.requestID, request.path);
            self.client_->sendMessage(M::MenuReply{reply}, 2);
            return;
        }
        if (!menus.perform(request.path, request.expectedTitle))
            self.note("menu: not chosen", "menu: could not choose an item (the menu changed, or the app refused)");
    });
}

void SessionMessages::sendApps(std::uint16_t requestID, bool all) {
    postRequest([requestID, all](SessionMessages& room) {
        auto self = room.shared_from_this();
        std::weak_ptr<SessionMessages> weak = self;
        const auto desktop = self->setup_.desktop();
        ostrel::AppList list;
        list.requestID = requestID;
        // Without a desktop the list stays empty but keeps its request ID, so the client still
        // gets an answer to its request.
        if (desktop) list = AppSwitcher::list(*desktop, requestID, all);
        self->client_->sendMessage(M::AppList{list}, 2);
        self->note("apps: sent", "apps: sent the client " + std::to_string(list.apps.size()) + " app(s)" +
                                     (all ? ", installed ones too" : ""));
        if (!desktop) return;
        std::vector<std::string> ids;
        for (const auto& entry : list.apps) ids.push_back(entry.id);
        // The list is sent before the first icon step is posted. The steps keep this desktop, so
        // they draw from the one the list came from even if the session's display changes
        // meanwhile.
        self->dispatcher_.main().post([weak, desktop, ids = std::move(ids)]() mutable {
            if (auto again = weak.lock()) again->sendIcons(desktop, std::move(ids), 0);
        });
    });
}

// One step of the icon task, on MAIN: the icons are drawn there, one each
// step, and each one sent is followed by a short pause so that icons do not
// crowd the link.
void SessionMessages::sendIcons(std::shared_ptr<platform::Desktop> desktop, std::vector<std::string> ids,
                                std::size_t next) {
    TESSARY_EXPECT_ON(dispatcher_.main());
    // The loop only passes over apps without an icon; the first icon found ends this step. With
    // three apps, the second lacking one, step 0 sends the first, the next step skips index 1 and
    // sends index 2, and a last step starts at 3 and finds nothing left.
    for (; next < ids.size(); ++next) {
        auto png = AppSwitcher::icon(*desktop, ids[next], iconSide);
        if (!png) continue;
        if (alive()) client_->sendMessage(M::AppIcon{ids[next], std::move(*png)}, 1);
        std::weak_ptr<SessionMessages> weak = weak_from_this();
        dispatcher_.main().postAfter(pauseAfterIcon, [weak, desktop, ids = std::move(ids), next]() mutable {
            if (auto self = weak.lock()) self->sendIcons(desktop, std::move(ids), next + 1);
        });
        return;
    }
}

void SessionMessages::sendWindows(std::uint16_t requestID) {
    postRequest([requestID](SessionMessages& room) {
        auto self = room.shared_from_this();
        std::weak_ptr<SessionMessages> weak = self;
        const auto desktop = self->setup_.desktop();
        ostrel::WindowList list;
        list.requestID = requestID;
        if (desktop) list = WindowSwitcher::list(*desktop, requestID, self->setup_.ownPid);
        else list.problem = "No window is open on the Mac.";
        self->client_->sendMessage(M::WindowList{list}, 2);
        self->note("windows: sent", "windows: sent the client a list of " + std::to_string(list.windows.size()));
        if (!desktop || list.windows.empty()) return;
        std::vector<std::uint32_t> ids;
        for (const auto& entry : list.windows) ids.push_back(entry.id);
        // Previews run on the task pool, so making pictures does not hold up later requests on the
        // menus queue.
        self->dispatcher_.taskPool().post([weak, desktop, ids = std::move(ids)]() mutable {
            if (auto s = weak.lock()) s->sendPreviews(desktop, std::move(ids), 0);
        });
    });
}

// One step of the preview task, on the task threads: the next window's
// picture, and the step after it a short pause later, so that previews do not
// crowd the link and no thread sleeps between them.
void SessionMessages::sendPreviews(std::shared_ptr<platform::Desktop> desktop, std::vector<std::uint32_t> ids,
                                   std::size_t next) {
    if (!alive()) return;
    std::weak_ptr<SessionMessages> weak = weak_from_this();
    for (; next < ids.size(); ++next) {
        // Tells a window that gave no picture from one that did. Without a picture the loop tries
        // the next window at once; with one, the step ends and the next follows after the pause.
        bool handedOn = false;
        // A failure to read the windows at all ends the previews quietly.
        const bool read = WindowSwitcher::previews(
            *desktop, {ids[next]}, previewLongestSide,
            [&](std::uint32_t id, ostrel::Bytes jpeg) {
                handedOn = true;
                if (alive()) client_->sendMessage(M::WindowPreview{id, std::move(jpeg)}, 1);
            },
            [](double) {});
        if (!read) return;
        if (!handedOn) continue;
        dispatcher_.taskPool().postAfter(WindowSwitcher::pauseAfterPreview,
                                                [weak, desktop, ids = std::move(ids), next]() mutable {
                                                    if (auto self = weak.lock())
                                                        self->sendPreviews(desktop, std::move(ids), next + 1);
                                                });
        return;
    }
}

void SessionMessages::startFrontAppNotes() {
    TESSARY_EXPECT_ON(dispatcher_.main());
    if (frontAppNotesStarted_) return;
    // Tested before the flag is set, so a call made too early leaves the notes unstarted and a
    // later call can still start them.
    if (!client_->isOpen() || !alive()) return;
    frontAppNotesStarted_ = true;
    announceFrontApp();
    watchFrontApp();
}

void SessionMessages::desktopChanged() {
    TESSARY_EXPECT_ON(dispatcher_.main());
    if (!frontAppNotesStarted_ || !alive()) return;
    // The same desktop needs no new observer, and a second notice would only repeat the name. Two
    // nulls compare equal too, so a session still without a desktop does nothing here.
    if (setup_.desktop() == observed_) return;
    announceFrontApp();
    watchFrontApp();
}

void SessionMessages::watchFrontApp() {
    // The old subscription goes first, while observed_ still holds the desktop that made it.
    frontAppObserver_.reset();
    observed_ = setup_.desktop();
    if (!observed_) return;
    std::weak_ptr<SessionMessages> weak = weak_from_this();
    platform::Executor& main = dispatcher_.main();
    // The callback only posts to MAIN, so it does not depend on the thread that raises it. It
    // keeps the executor by reference, so the dispatcher must outlive the subscription.
    frontAppObserver_ = observed_->onActivation([weak, &main] {
        main.post([weak] {
            if (auto self = weak.lock(); self && self->alive()) self->announceFrontApp();
        });
    });
}

void SessionMessages::announceFrontApp() {
    TESSARY_EXPECT_ON(dispatcher_.main());
    // Comes before the checks below, so the menu bar is refreshed even when there is no desktop or
    // no name to send.
    if (setup_.services.refreshMenuBarSoon) setup_.services.refreshMenuBarSoon();
    const auto desktop = setup_.desktop();
    if (!desktop) return;
    const auto name = AppSwitcher::frontmostName(*desktop);
    if (!name || name->empty()) return;
    // Another program's text, cut as the record allows.
    client_->sendMessage(
        M::FrontApp{ostrel::Text::prefixCharacters(platform::repairUtf8(*name), M::maxFrontAppCharacters)}, 2);
}

void SessionMessages::stop() {
    TESSARY_EXPECT_ON(dispatcher_.main());
    // The flag is atomic because the queue and the task threads read it. Work already past its
    // check runs on; stop does not wait for it.
    stopped_.store(true);
    // Same order as in watchFrontApp: the subscription ends before this reference to its desktop
    // is let go.
    frontAppObserver_.reset();
    observed_.reset();
}

}  // namespace vorlane
