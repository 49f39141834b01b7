#pragma once

// Posting input into the user's GNOME session through a remote-desktop
// session of its compositor. With a stream (a virtual monitor of ours),
// positions are absolute on it, in its pixels; without one (keyboard use on
// the user's own screens), the pointer moves by the difference to the last
// position posted. Keys go by their evdev codes (through the one key table),
// typed text by keysyms. The compositor reports nothing back, so the
// pointer's place, the buttons and modifiers held are what this sink posted.

#include "Platform/Desktop/Gnome/MutterSession.hpp"
#include "Platform/Input/Events.hpp"
#include "Platform/Input/Keyboard.hpp"

#include <memory>
#include <set>

namespace platform {

class GnomeEventSink final : public EventSink {
public:
    GnomeEventSink(std::shared_ptr<MutterSession> session, bool absolute, EventLog log);

    void post(const InputEventRecord& event, EventTap tap) override;
    std::optional<Point> pointerLocation() override { return pointer_; }
    bool isButtonDown(std::uint32_t button) override { return buttons_.count(button) > 0; }
    std::uint64_t modifierFlags() override;

private:
    void move(Point to);
    void post(const MouseEvent& event);
    void post(const ScrollEvent& event);
    void post(const KeyEvent& event);

    std::shared_ptr<MutterSession> session_;
    bool absolute_;
    EventLog log_;
    std::optional<Point> pointer_;
    std::set<std::uint32_t> buttons_;
    std::set<std::uint16_t> modifierKeys_;
    bool loggedGestures_ = false;
    bool loggedPressure_ = false;
};

// The keyboard layout of the user's GNOME session: its first input source
// (org.gnome.desktop.input-sources), read afresh at each call; the US layout
// where the session names none.
class GnomeKeyboardSource final : public KeyboardSource {
public:
    std::shared_ptr<const Keymap> current() override;
};

}  // namespace platform
