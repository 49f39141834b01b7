#pragma once

// The session's focus room: what follows the desktop of the display it
// streams (again when the display is made anew): the front app's menus read
// through that desktop's accessibility bus and, on a first display, the focus
// tracker, whose hints and text-field notes go to the client and which hears
// of each left click of the client through the input room.

#include "Platform/Dispatch/Dispatch.hpp"
#include "Vorlane/Input/InputInjector.hpp"
#include "Vorlane/Session/Input/SessionInput.hpp"
#include "Vorlane/Session/SendState.hpp"
#include "Vorlane/Session/SessionEnvironment.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace vorlane {

class CurrentMenus;
class FocusTracker;

class SessionFocus : public std::enable_shared_from_this<SessionFocus> {
public:
    SessionFocus(platform::Dispatcher& dispatcher, std::shared_ptr<SessionEnvironment> environment,
                 std::shared_ptr<SendState> sendState, std::shared_ptr<SessionInput> input,
                 std::shared_ptr<CurrentMenus> menus, bool isSecondary);
    SessionFocus(const SessionFocus&) = delete;
    SessionFocus& operator=(const SessionFocus&) = delete;

    // Any thread: the desktop of this display (none: the user's own) with
    // its injector. Reaching the accessibility bus the first time may take a
    // second (the bus is started on demand), so it happens on the task
    // threads and neither the step nor the client's first input waits for it.
    void follow(std::optional<std::uint32_t> displayID, std::shared_ptr<InputInjector> injector);
    // Any thread: the tracker ends (the display is gone, or the session stops).
    void stop();

private:
    void startTracker(std::shared_ptr<platform::AccessibilityBus> bus, std::shared_ptr<InputInjector> injector);

    platform::Dispatcher& dispatcher_;
    // This session's own queue for its tracker's ticks and click checks.
    const std::shared_ptr<platform::Executor> focusQueue_;
    const std::shared_ptr<SessionEnvironment> environment_;
    const std::shared_ptr<SendState> sendState_;
    const std::shared_ptr<SessionInput> input_;
    const std::shared_ptr<CurrentMenus> menus_;
    const bool isSecondary_;

    // Guards focusTracker_, which the task threads set and the stop reads.
    std::mutex trackerLock_;
    std::shared_ptr<FocusTracker> focusTracker_;
};

}  // namespace vorlane
