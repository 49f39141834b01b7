#pragma once

// Accessibility: whether this process may post input, and the trees other
// programs describe themselves in (menus, the focused element, the caret).
// On Linux the trees come from the accessibility bus, which GTK and Qt apps
// serve; tests use the simulated tree in SimulatedAccessibility.hpp.
//
// Every call that reaches another program is bounded by the messaging timeout
// its element was made with: an app that hangs costs at most that long.

#include "Platform/Input/Events.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Whether this process may post input events into the desktop. The host asks
// before every input packet, so a permission granted while it runs takes
// effect at the next packet.
class Accessibility {
public:
    virtual ~Accessibility() = default;
    virtual bool isProcessTrusted() const = 0;
};

// A permission that is whatever it was last set to: the backend's answer
// where it is fixed for the run (an injection backend either reaches its
// display or not), and a switch for tests.
class SettableAccessibility final : public Accessibility {
public:
    explicit SettableAccessibility(bool trusted) : trusted_(trusted) {}
    bool isProcessTrusted() const override { return trusted_.load(); }
    void set(bool trusted) { trusted_.store(trusted); }

private:
    std::atomic<bool> trusted_;
};

// Roles as the host names them, whatever the toolkit calls them.
namespace accessible_role {
inline constexpr const char* textField = "AXTextField";
inline constexpr const char* textArea = "AXTextArea";
inline constexpr const char* comboBox = "AXComboBox";
inline constexpr const char* searchField = "AXSearchField";
}  // namespace accessible_role

// What an element says about its text caret. A password field's caret may be
// asked for; its text never is.
struct CaretReading {
    enum class Kind {
        noRange,     // no caret or selection given
        noPlace,     // a caret, but no place on the screen for it
        unreadable,  // a place that is no rectangle
        place,
    };
    Kind kind = Kind::noRange;
    Rect place;  // screen points, for `place`
};

// One element of another program's tree. Each read is one question to that
// program; a failed one answers nothing (or empty), never throws.
class AccessibleElement {
public:
    virtual ~AccessibleElement() = default;

    virtual std::vector<std::shared_ptr<AccessibleElement>> children() = 0;
    virtual std::optional<std::string> title() = 0;
    // Nothing when the element does not say.
    virtual std::optional<bool> isEnabled() = 0;
    // A menu item's mark (a check mark), its shortcut's character and
    // modifier bits (1 shift, 2 option, 4 control, 8 no command key).
    virtual std::optional<std::string> markCharacter() = 0;
    virtual std::optional<std::string> commandCharacter() = 0;
    virtual std::optional<std::int64_t> commandModifiers() = 0;
    // Runs the element's action; true when the program accepted it.
    virtual bool press() = 0;

    virtual std::optional<std::string> role() = 0;
    // Position and size in screen points, when both read.
    virtual std::optional<Rect> frame() = 0;
    virtual CaretReading caret() = 0;
    virtual std::optional<std::int32_t> processID() = 0;
    // An app element's menu bar; null when it has none.
    virtual std::shared_ptr<AccessibleElement> menuBar() = 0;
};

struct AccessibleApp {
    std::optional<std::string> name;  // its localized name
    std::int32_t processID = 0;
    std::shared_ptr<AccessibleElement> element;
};

// The bus (or the simulated tree) as one session's display sees it.
class AccessibilityBus {
public:
    virtual ~AccessibilityBus() = default;

    // Whether other programs' trees can be read at all.
    virtual bool isTrusted() = 0;
    // The app that owns the display's active window, its element answering
    // within `messagingTimeout` seconds; nothing when no app is in front.
    virtual std::optional<AccessibleApp> frontmostApp(double messagingTimeout) = 0;
    virtual std::shared_ptr<AccessibleElement> focusedElement(double messagingTimeout) = 0;
    virtual std::shared_ptr<AccessibleElement> elementAt(Point point, double messagingTimeout) = 0;
    // Asks an app to describe its contents; true when it took the setting.
    virtual bool askToDescribeContents(std::int32_t processID, double messagingTimeout) = 0;
    // Where the pointer is on the display.
    virtual std::optional<Point> pointerLocation() = 0;
    // Questions sent to other programs so far.
    virtual std::uint64_t roundTrips() const = 0;
};

// Where no bus can be reached: nothing is trusted, nothing is in front.
class NoAccessibilityBus final : public AccessibilityBus {
public:
    bool isTrusted() override { return false; }
    std::optional<AccessibleApp> frontmostApp(double) override { return std::nullopt; }
    std::shared_ptr<AccessibleElement> focusedElement(double) override { return nullptr; }
    std::shared_ptr<AccessibleElement> elementAt(Point, double) override { return nullptr; }
    bool askToDescribeContents(std::int32_t, double) override { return false; }
    std::optional<Point> pointerLocation() override { return std::nullopt; }
    std::uint64_t roundTrips() const override { return 0; }
};

// The bus of the desktop on one X display, or nothing when the bus cannot be
// reached at all.
std::shared_ptr<AccessibilityBus> openAccessibilityBus(const std::string& xDisplay, const std::string& authFile = {});

// A monitor of a Wayland desktop: its pixels and the pixels apps draw a
// point of theirs with.
struct WaylandMonitor {
    int pixelWidth = 0;
    int pixelHeight = 0;
    double scale = 1;
};

// The bus of a Wayland desktop (GNOME's), or nothing when it cannot be
// reached. There an app knows its windows' sizes but not where they lie: GTK
// 3 gives an element's place from its window's corner, as screen and window
// coordinates alike. A window that fills `monitor` (full screen or maximised
// on it) lies at its corner, so its elements are placed in the monitor's
// pixels; the elements of any other window have no place. The app in front
// is the one whose window is active; the pointer is not known.
std::shared_ptr<AccessibilityBus> openWaylandAccessibilityBus(std::function<std::optional<WaylandMonitor>()> monitor);

// The apps on the bus with their top-level windows (title, size in the
// app's points, whether it is the active one), each question bounded by
// `timeout`; empty when the bus cannot be reached.
struct AccessibleWindow {
    std::string title;
    double width = 0;
    double height = 0;
    bool active = false;
};
struct AccessibleAppWindows {
    std::int32_t processID = 0;
    std::string name;
    std::vector<AccessibleWindow> windows;
};
std::vector<AccessibleAppWindows> accessibleApps(double timeout);

}  // namespace platform
