/*
 * Connects a display's accessibility bus to the session: follow() opens the bus on a task thread,
 * installs a menu reader and, where a tracker is wanted, goes on to startTracker(). That one
 * replaces the previous tracker, wires its callbacks to the injector and the send state, and has
 * the main thread hook it up to the client's clicks. The send state is looked at again after each
 * hop between threads, since the session may have closed in between.
 */
#include "Vorlane/Session/Focus/SessionFocus.hpp"

#include "Vorlane/Menus/MacMenus.hpp"
#include "Vorlane/Server/Log.hpp"
#include "Vorlane/Session/Focus/FocusTracker.hpp"

#include <utility>

namespace vorlane {

SessionFocus::SessionFocus(platform::Dispatcher& dispatcher, std::shared_ptr<SessionEnvironment> environment,
                           std::shared_ptr<SendState> sendState, std::shared_ptr<SessionInput> input,
                           std::shared_ptr<CurrentMenus> menus, bool isSecondary)
    : dispatcher_(dispatcher),
      focusQueue_(dispatcher.makeQueue(FocusTracker::queueName)),
      environment_(std::move(environment)),
      sendState_(std::move(sendState)),
      input_(std::move(input)),
      menus_(std::move(menus)),
      isSecondary_(isSecondary) {}

void SessionFocus::follow(std::optional<std::uint32_t> displayID, std::shared_ptr<InputInjector> injector) {
    std::weak_ptr<SessionFocus> weak = weak_from_this();
    dispatcher_.taskPool().post([weak, displayID, injector = std::move(injector)] {
        auto self = weak.lock();
        if (!self || !self->sendState_->isOpen()) return;
        auto bus = self->environment_->makeAccessibility(displayID);
        self->menus_->set(std::make_shared<AccessibilityMenuReader>(bus, self->dispatcher_.clock()));
        // The menus are read for any display, but a tracker needs a display of the session's own
        // and a session that is not secondary.
        if (displayID && !self->isSecondary_) self->startTracker(std::move(bus), injector);
    });
}

void SessionFocus::startTracker(std::shared_ptr<platform::AccessibilityBus> bus, std::shared_ptr<InputInjector> injector) {
    stop();
    // The tracker's callbacks hold the injector and the send state weakly, so it keeps neither
    // alive. Once the injector is gone there is no frame, and ticks end without a hint.
    std::weak_ptr<InputInjector> input = injector;
    std::weak_ptr<SendState> state = sendState_;
    auto tracker = FocusTracker::make(
        std::move(bus), *focusQueue_,
        [input]() -> std::optional<platform::Rect> {
            if (auto alive = input.lock()) return alive->displayFrame();
            return std::nullopt;
        },
        [input]() -> std::optional<platform::Point> {
            if (auto alive = input.lock()) return alive->sharedClick();
            return std::nullopt;
        },
        [state](float x, float y) {
            if (auto alive = state.lock(); alive && alive->isOpen()) alive->send(ostrel::Packet::FocusHint{x, y});
        });
    tracker->onNote = [](const std::string& text) { log(text); };
    tracker->onTextFieldEntered = [state](const std::string& text) {
        auto alive = state.lock();
        if (!alive || !alive->isOpen()) return;
        alive->sendMessage(ostrel::HostMessage::TextFieldEntered{}, 2);
        log("keyboard: the client clicked into a text field (" + text + "); told the client");
    };
    tracker->start();
    {
        // Stored before the state is looked at again: a session that closes around now is either
        // seen closed below, or its stop() finds the tracker here.
        std::lock_guard guard(trackerLock_);
        focusTracker_ = tracker;
    }
    // A stop that came meanwhile found no tracker to end.
    if (!sendState_->isOpen()) {
        stop();
        return;
    }
    std::weak_ptr<SessionInput> room = input_;
    std::weak_ptr<FocusTracker> hooked = tracker;
    std::weak_ptr<SendState> open = sendState_;
    dispatcher_.main().post([room, hooked, open] {
        auto alive = room.lock();
        auto state = open.lock();
        if (!alive || !state || !state->isOpen()) return;
        // The hook holds the tracker weakly, so it may stay set after the tracker has ended; a
        // click then does nothing.
        alive->setClickHook([hooked] {
            if (auto tracker = hooked.lock()) tracker->clientClicked();
        });
    });
}

void SessionFocus::stop() {
    std::shared_ptr<FocusTracker> tracker;
    {
        std::lock_guard guard(trackerLock_);
        // Taking the tracker out under the lock lets just one of several concurrent callers end
        // it; the call itself is made after the lock is released.
        tracker = std::exchange(focusTracker_, nullptr);
    }
    if (tracker) tracker->stop();
}

}  // namespace vorlane
