#pragma once

// The session's input room: the injector the client's input goes to (handed
// over to MAIN by the steps that make it), the band's remapping of its
// clicks, the focus tracker's hook for a left click, and the labels of the
// display's keyboard layout sent to the client.

#include "Ostrel/Input/InputPacket.hpp"
#include "Platform/Dispatch/Dispatch.hpp"
#include "Platform/Input/Keyboard.hpp"
#include "Vorlane/Input/InputInjector.hpp"
#include "Vorlane/Session/SendState.hpp"

#include <functional>
#include <memory>

namespace vorlane {

class SessionInput : public std::enable_shared_from_this<SessionInput> {
public:
    static constexpr int keyLabelPasses = 3;
    static constexpr double keyLabelPause = 0.7;

    SessionInput(platform::Dispatcher& dispatcher, std::shared_ptr<SendState> sendState);
    SessionInput(const SessionInput&) = delete;
    SessionInput& operator=(const SessionInput&) = delete;

    // Any thread: hands the injector (none: the display is gone) to MAIN,
    // where it is dropped once the send gate closed, so a late hand-off never
    // outlives the stop.
    void publish(std::shared_ptr<InputInjector> made);
    // Task threads: the labels of this layout, three times 0.7 s apart so
    // that one lost datagram costs nothing.
    void sendKeyLabels(platform::KeyboardSource& keyboard);

    // MAIN.
    void setInjector(std::shared_ptr<InputInjector> made);
    // Positions of the client's clicks go through `remap` (the band's).
    void setRemap(InputInjector::Remap remap);
    void setClickHook(std::function<void()> hook);
    void handle(const ostrel::InputPacket& packet);
    // Lets go of everything the client holds down.
    void releaseAll();
    // The same client came back: its keys are let go and its numbering restarts.
    void resume();
    // The session's stop: everything let go, the injector and the hook dropped.
    void stop();

private:
    platform::Dispatcher& dispatcher_;
    const std::shared_ptr<SendState> sendState_;
    // MAIN only.
    std::shared_ptr<InputInjector> injector_;
    InputInjector::Remap remap_;
    std::function<void()> clientClicked_;
};

}  // namespace vorlane
