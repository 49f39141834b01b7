#pragma once

// Posting input events into the desktop: what the injector makes (pointer,
// buttons, scroll wheels, keys, typed text, gestures) goes to an EventSink. The
// events carry the same fields the Mac's event records do, so the injector's
// logic stays the same whatever backend receives them.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

// A rectangle in global points, y growing downward from the top-left corner.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    bool operator==(const Rect&) const = default;
};

// Mouse event types, numbered as the Mac's event system numbers them.
namespace mouse_type {
inline constexpr std::uint32_t leftDown = 1;
inline constexpr std::uint32_t leftUp = 2;
inline constexpr std::uint32_t rightDown = 3;
inline constexpr std::uint32_t rightUp = 4;
inline constexpr std::uint32_t moved = 5;
inline constexpr std::uint32_t leftDragged = 6;
inline constexpr std::uint32_t rightDragged = 7;
inline constexpr std::uint32_t otherDown = 25;
inline constexpr std::uint32_t otherUp = 26;
inline constexpr std::uint32_t otherDragged = 27;
}  // namespace mouse_type

// Which button a mouse event type presses (+1), releases (-1) or neither (0).
int buttonChange(std::uint32_t type);
// The characters of UTF-16 text; lone surrogates are left out.
std::u32string codepoints(const std::u16string& text);

// Event flag bits (modifier state and key classes).
namespace event_flag {
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t option = 0x80000;
inline constexpr std::uint64_t command = 0x100000;
inline constexpr std::uint64_t numericPad = 0x200000;
inline constexpr std::uint64_t function = 0x800000;
// The four modifier bits that say a modifier key is held.
inline constexpr std::uint64_t modifierMask = 0x1E0000;
}  // namespace event_flag

// Button numbers of mouse events: 0 left, 1 right, 2 middle.
struct MouseEvent {
    std::uint32_t type = mouse_type::moved;
    Point position;
    std::uint32_t button = 0;
    std::int64_t clickState = 1;
    // Set for pen input: the event is a tablet point with this pressure (0 to 1).
    std::optional<double> pressure;
    bool operator==(const MouseEvent&) const = default;
};

// A scroll-wheel event in pixel units with two wheels: wheel 1 vertical
// (positive scrolls up), wheel 2 horizontal (positive scrolls left).
struct ScrollEvent {
    std::int32_t wheel1 = 0;
    std::int32_t wheel2 = 0;
    bool operator==(const ScrollEvent&) const = default;
};

// A key press or release of a Mac virtual key code. A non-empty `text` (UTF-16)
// asks the receiver to type those characters instead of the key's own.
struct KeyEvent {
    std::uint16_t keyCode = 0;
    bool isDown = true;
    std::uint64_t flags = 0;
    bool autorepeat = false;
    std::u16string text;
    bool operator==(const KeyEvent&) const = default;
};

// Gesture HID types and phase values of gesture events.
namespace gesture_type {
inline constexpr std::int64_t rotate = 5;
inline constexpr std::int64_t magnify = 8;
inline constexpr std::int64_t smartZoom = 22;
}  // namespace gesture_type

namespace gesture_phase {
inline constexpr std::int64_t began = 1;
inline constexpr std::int64_t changed = 2;
inline constexpr std::int64_t ended = 4;
inline constexpr std::int64_t cancelled = 8;
}  // namespace gesture_phase

struct GestureEvent {
    std::int64_t hidType = 0;
    std::optional<std::int64_t> phase;
    std::optional<double> value;
    bool operator==(const GestureEvent&) const = default;
};

using InputEventRecord = std::variant<MouseEvent, ScrollEvent, KeyEvent, GestureEvent>;

// Where an event enters the event stream: at the hardware level, or at the
// level of the login session (gestures).
enum class EventTap { hid, session };

// Receives posted events and answers what the desktop's combined input state is.
// One thread uses a sink at a time.
class EventSink {
public:
    virtual ~EventSink() = default;

    virtual void post(const InputEventRecord& event, EventTap tap) = 0;

    // Where the pointer is now, in global points; nothing when it cannot be read.
    virtual std::optional<Point> pointerLocation() = 0;

    // The desktop's combined state, local input included: whether a button
    // (0 left, 1 right, 2 middle) is down, and the modifier flags held.
    virtual bool isButtonDown(std::uint32_t button) = 0;
    virtual std::uint64_t modifierFlags() = 0;
};

// Where a sink writes the one line it logs for each kind of event it cannot
// carry.
using EventLog = std::function<void(std::string_view)>;

// An in-memory desktop for tests: it records every posted event, and models the
// pointer, the buttons and the modifier keys as a real desktop would (the pointer
// goes where mouse events put it, presses hold buttons and keys until released).
// Tests may also change that state directly, as a local user would.
class RecordingEventSink final : public EventSink {
public:
    struct Posted {
        InputEventRecord event;
        EventTap tap;
    };

    void post(const InputEventRecord& event, EventTap tap) override;
    std::optional<Point> pointerLocation() override { return pointer_; }
    bool isButtonDown(std::uint32_t button) override;
    std::uint64_t modifierFlags() override;

    const std::vector<Posted>& posted() const { return posted_; }
    void clear() { posted_.clear(); }

    void setPointerLocation(std::optional<Point> location) { pointer_ = location; }
    void setButtonDown(std::uint32_t button, bool down);
    void setModifierFlags(std::uint64_t flags) { extraFlags_ = flags; }

private:
    std::vector<Posted> posted_;
    std::optional<Point> pointer_ = Point{};
    bool buttons_[3] = {false, false, false};
    std::vector<std::uint16_t> heldModifierKeys_;
    std::uint64_t extraFlags_ = 0;
};

// Mac key codes of the modifier keys with the event flag each stands for.
inline constexpr std::array<std::pair<std::uint16_t, std::uint64_t>, 9> modifierKeyFlags = {{
    {55, event_flag::command},
    {54, event_flag::command},
    {56, event_flag::shift},
    {60, event_flag::shift},
    {58, event_flag::option},
    {61, event_flag::option},
    {59, event_flag::control},
    {62, event_flag::control},
    {63, event_flag::function},
}};

// The modifier flag a Mac modifier key code stands for, or 0 for other keys.
std::uint64_t modifierFlagOfKey(std::uint16_t keyCode);

// The X11 backend: posts through the XTest extension of one X server (a virtual
// display, or the user's $DISPLAY). Mac key codes become X key codes through the
// one key table; text whose characters no key of the current keymap types goes
// through a spare key code remapped for the moment. Gestures and pen pressure
// have no XTest form: they are dropped, with one log line for each kind.
class XTestEventSink final : public EventSink {
public:
    // Nothing when the display cannot be opened or has no XTest extension.
    // `authFile` holds the cookie of one of our virtual displays (empty for the
    // user's own display, which needs none of ours).
    static std::unique_ptr<XTestEventSink> open(const std::string& displayName, EventLog log,
                                                const std::string& authFile = {});
    ~XTestEventSink() override;

    XTestEventSink(const XTestEventSink&) = delete;
    XTestEventSink& operator=(const XTestEventSink&) = delete;

    void post(const InputEventRecord& event, EventTap tap) override;
    std::optional<Point> pointerLocation() override;
    bool isButtonDown(std::uint32_t button) override;
    std::uint64_t modifierFlags() override;

    // The root window's bounds: the frame of the display this sink posts on.
    Rect rootBounds();

    struct Impl;

private:
    explicit XTestEventSink(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
