#pragma once

// Turns the client's input packets into desktop input events on one target
// display, keeping just enough state (held buttons and keys, the pointer's last
// place, the click series, the open gesture) for the result to behave like
// local input.

#include "Ostrel/Input/InputPacket.hpp"
#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Dispatch/Dispatch.hpp"
#include "Platform/Input/Events.hpp"
#include "Platform/Input/Keyboard.hpp"
#include "Vorlane/Input/ArrangedEventSink.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace vorlane {

class InputInjector : public std::enable_shared_from_this<InputInjector> {
public:
    // The target display's frame in global points, asked afresh for every
    // absolute position; nothing when the display is gone.
    using DisplayFrame = std::function<std::optional<platform::Rect>()>;
    // Maps a position measured from the display's top-left corner before it is
    // made global.
    using Remap = std::function<platform::Point(platform::Point)>;

    // Mac key codes of modifier keys with the event flag each stands for, in
    // lookup order.
    static constexpr const auto& modifierFlags = platform::modifierKeyFlags;
    // F1 to F20.
    static constexpr std::array<std::uint16_t, 20> functionKeys = {122, 120, 99,  118, 96, 97, 98, 100, 101, 109,
                                                                   103, 111, 105, 107, 113, 106, 64, 79, 80, 90};
    // The arrows, home, end, page up, page down, forward delete.
    static constexpr std::array<std::uint16_t, 9> navigationKeys = {123, 124, 126, 125, 115, 119, 116, 121, 117};

    // Events go to `sink` (required); shortcuts look their characters up in
    // `keyboard` (none: no layout, every shortcut character counts as keyless);
    // click series are timed on `clock`. handle() runs on `main`, and so does the
    // work of releaseAll() and resetSequence() whatever thread calls them.
    static std::shared_ptr<InputInjector> make(DisplayFrame displayFrame, std::shared_ptr<platform::EventSink> sink,
                                               std::shared_ptr<platform::KeyboardSource> keyboard,
                                               platform::Executor& main, const platform::Clock& clock);

    // An injector posting on an X display through XTest, reading the layout of
    // that display; nothing when the display cannot be reached. What the display
    // cannot carry is written to the host log.
    // `authFile` is the cookie file of one of our virtual displays, empty for
    // the user's own display. With `placement`, positions are global points
    // of the displays' arrangement, turned into the display's pixels.
    static std::shared_ptr<InputInjector> onXDisplay(const std::string& displayName, DisplayFrame displayFrame,
                                                     platform::Executor& main, const platform::Clock& clock,
                                                     const std::string& authFile = {},
                                                     ArrangedEventSink::Where placement = {});

    InputInjector(const InputInjector&) = delete;
    InputInjector& operator=(const InputInjector&) = delete;

    // One packet from the client; late and repeated packets are dropped.
    void handle(const ostrel::InputPacket& packet);

    // Lets go of everything this injector and the desktop hold down.
    void releaseAll();

    // Takes the next packet's sequence from the start again (after the client
    // came back with new keys, its numbering restarts).
    void resetSequence();

    void setRemap(Remap remap);

    // Where the last button press went, for readers on other threads.
    std::optional<platform::Point> sharedClick() const;
    // The frame of the display it posts on, asked afresh; any thread.
    std::optional<platform::Rect> displayFrame() const { return displayFrame_ ? displayFrame_() : std::nullopt; }

private:
    InputInjector(DisplayFrame displayFrame, std::shared_ptr<platform::EventSink> sink,
                  std::shared_ptr<platform::KeyboardSource> keyboard, platform::Executor& main,
                  const platform::Clock& clock);

    // Runs `work` on MAIN: at once when already there, else posted, keeping the
    // injector alive until it has run.
    void onMain(void (InputInjector::*work)());
    void releaseAllNow();
    void resetSequenceNow() { lastSequence_ = 0; }

    std::optional<platform::Point> absolutePosition(float x, float y);
    void pointer(ostrel::PointerPhase phase, ostrel::PointerButton button, platform::Point position,
                 std::optional<double> pressure);
    void scroll(double dx, double dy);
    void type(std::string_view text);
    void movePointer(double dx, double dy);
    void rawKey(std::uint16_t keyCode, bool isDown);
    void gesture(std::int64_t subtype, double value, ostrel::GesturePhase phase);
    void postKey(std::uint16_t keyCode, std::uint64_t flags);
    void shortcut(const std::string& character, ostrel::Modifiers modifiers);
    platform::Point currentLocation();
    void post(const platform::InputEventRecord& event, platform::EventTap tap = platform::EventTap::hid);

    DisplayFrame displayFrame_;
    std::shared_ptr<platform::EventSink> sink_;
    std::shared_ptr<platform::KeyboardSource> keyboard_;
    platform::Executor& main_;
    const platform::Clock& clock_;

    // Set by the session on another thread than the one that reads it.
    mutable std::mutex remapLock_;
    Remap remap_;

    std::uint32_t lastSequence_ = 0;
    std::set<ostrel::PointerButton> heldButtons_;
    platform::Point lastPosition_;
    double lastClickTime_;
    platform::Point lastClickPosition_;
    mutable std::mutex clickLock_;
    std::optional<platform::Point> sharedClick_;
    std::int64_t clickCount_ = 1;
    std::optional<std::int64_t> openGesture_;
    std::set<std::uint16_t> heldKeys_;
    // Sub-pixel scroll amounts not yet posted.
    double scrollCarryX_ = 0;
    double scrollCarryY_ = 0;
};

}  // namespace vorlane
