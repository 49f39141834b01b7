/*
 * Finds the panel along the top of a display by walking its X server's window tree, and reports in
 * points the bar's height, where its menus end and where its icons start. Each read() opens a
 * connection of its own, looks for a dock window that reserves space at the top, and sorts that
 * window's children by the half of the bar they start in. When a step finds nothing usable, the
 * result is empty. SimulatedMenuBarReader answers from what set() stored, with a mutex guarding
 * its values and its count of readings.
 */
#include "Platform/Display/MenuBar.hpp"

#include "Platform/Display/DisplayRegistry.hpp"
#include "Platform/Display/DisplaySpace.hpp"

#include <algorithm>
#include <memory>
#include <vector>

// Xlib's macros after every C++ header they would clash with.
#include "Platform/Display/DisplayX11.hpp"
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace platform {

namespace {

// Panels are ordinary clients: a window manager may have put a frame around
// them, so the search goes two levels below the root.
constexpr int searchDepth = 2;
// A band higher than this is no menu bar.
constexpr double maxBandHeight = 80;
// How far from the display's top-left corner a menu bar may start.
constexpr double cornerSlack = 2;

// Closes the connection on every return path of read(). It must not be copied, or the same
// connection would be closed twice.
struct Connection {
    ::Display* display = nullptr;
    ~Connection() {
        if (display) x11::close(display);
    }
};

// Reads at most 64 items; a missing property or one of another format gives an empty list.
std::vector<long> cardinals(::Display* display, Window window, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> values;
    if (XGetWindowProperty(display, window, property, 0, 64, False, AnyPropertyType, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        if (format == 32) {
            // Xlib hands over format 32 items as longs, even where a long has 64 bits, so the data
            // must not be read as 32-bit integers.
            const auto* longs = reinterpret_cast<const long*>(data);
            values.assign(longs, longs + count);
        }
        XFree(data);
    }
    return values;
}

// The property is a list of types, so each one is compared, not just the first.
bool isDock(::Display* display, Window window) {
    const Atom type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    const Atom dock = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DOCK", False);
    for (long value : cardinals(display, window, type))
        if (static_cast<Atom>(value) == dock) return true;
    return false;
}

// Both properties begin with left, right, top and bottom, so index 2 is the top: {0, 0, 28, 0}
// gives 28. A panel at another edge gives 0 and is passed over by findPanel().
long topStrut(::Display* display, Window window) {
    auto strut = cardinals(display, window, XInternAtom(display, "_NET_WM_STRUT_PARTIAL", False));
    if (strut.size() < 4) strut = cardinals(display, window, XInternAtom(display, "_NET_WM_STRUT", False));
    return strut.size() >= 4 ? strut[2] : 0;
}

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
};

std::optional<Box> viewableBox(::Display* display, Window window, Window root) {
    XWindowAttributes attributes{};
    // A window can vanish between being listed and being asked about. The error handler that
    // x11::open() installs ignores the X error, and the failed call ends here as nothing.
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return std::nullopt;
    int x = 0, y = 0;
    Window child = None;
    // The attributes give a position relative to the parent, which may be a window manager's
    // frame, so the corner is translated to the root.
    XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
    return Box{x, y, attributes.width, attributes.height};
}

std::vector<Window> childrenOf(::Display* display, Window window) {
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> list;
    if (XQueryTree(display, window, &root, &parent, &children, &count) && children) {
        list.assign(children, children + count);
        XFree(children);
    }
    return list;
}

// Tests each window before its children and returns the first match. From the root, a depth of 2
// covers its children and grandchildren.
std::optional<Window> findPanel(::Display* display, Window root, Window under, int depth) {
    for (Window window : childrenOf(display, under)) {
        if (isDock(display, window) && topStrut(display, window) > 0) return window;
        if (depth > 1)
            if (auto found = findPanel(display, root, window, depth - 1)) return found;
    }
    return std::nullopt;
}

}  // namespace

std::optional<MenuBarLayout> X11MenuBarReader::read(std::uint32_t displayID) {
    const auto shown = DisplayRegistry::describe(displayID);
    // A simulated display has no X server, hence an empty xDisplay and nothing to read.
    if (!shown || shown->xDisplay.empty()) return std::nullopt;
    Connection connection{x11::open(shown->xDisplay, shown->authFile)};
    ::Display* display = connection.display;
    if (!display) return std::nullopt;
    const Window root = DefaultRootWindow(display);
    const double width = DisplayWidth(display, DefaultScreen(display));
    if (width <= 0) return std::nullopt;

    const auto panel = findPanel(display, root, root, searchDepth);
    if (!panel) return std::nullopt;
    const auto bar = viewableBox(display, *panel, root);
    // These limits are compared in X pixels: a bar starting at 2 passes and one at 3 does not; a
    // height of 79 passes and 80 does not.
    if (!bar || bar->x > cornerSlack || bar->y > cornerSlack || bar->height >= maxBandHeight || bar->height <= 0)
        return std::nullopt;

    double menusEnd = 0;
    double iconsStart = width;
    const double middle = bar->x + bar->width / 2.0;
    for (Window item : childrenOf(display, *panel)) {
        const auto box = viewableBox(display, item, root);
        if (!box || box->width <= 0) continue;
        // The left edge decides, so an item that spans the middle counts as a menu. On a bar 1920
        // wide starting at 0, items at 0 (300 wide), 300 (200 wide) and 1800 give menusEnd 500 and
        // iconsStart 1800.
        if (box->x < middle) menusEnd = std::max(menusEnd, static_cast<double>(box->x + box->width));
        else iconsStart = std::min(iconsStart, static_cast<double>(box->x));
    }
    if (menusEnd <= 0) return std::nullopt;
    // Without status icons the icons start at the display's right edge: the
    // menus still get their plan. The panel lies in X pixels; the band works
    // in the display's points from its left edge.
    const DisplaySpace space = DisplaySpace::of(*shown);
    // fromPixels() adds the display's origin, which is taken off again here: at scale 2 with no
    // area offset, pixel 500 gives 250.
    const auto across = [&](double x) { return space.fromPixels(Point{x, 0}).x - space.bounds.x; };
    return MenuBarLayout{bar->height / space.scale, across(menusEnd), across(iconsStart), across(width)};
}

// Answered from the registry alone, so it needs no X connection and works for simulated displays
// too.
std::optional<int> X11MenuBarReader::modePixelWidth(std::uint32_t displayID) {
    const auto shown = DisplayRegistry::describe(displayID);
    if (!shown || shown->pixelWidth <= 0) return std::nullopt;
    return shown->pixelWidth;
}

void SimulatedMenuBarReader::set(std::uint32_t displayID, std::optional<MenuBarLayout> layout,
                                 std::optional<int> modePixelWidth) {
    std::lock_guard guard(lock_);
    // Replaces both values at once; an empty layout makes read() answer as for a display without a
    // panel.
    displays_[displayID] = {layout, modePixelWidth};
}

std::optional<MenuBarLayout> SimulatedMenuBarReader::read(std::uint32_t displayID) {
    std::lock_guard guard(lock_);
    // Counted before the lookup, so readings of unknown displays count too; modePixelWidth() is
    // not counted.
    ++readings_;
    const auto found = displays_.find(displayID);
    return found == displays_.end() ? std::nullopt : found->second.first;
}

std::optional<int> SimulatedMenuBarReader::modePixelWidth(std::uint32_t displayID) {
    std::lock_guard guard(lock_);
    const auto found = displays_.find(displayID);
    return found == displays_.end() ? std::nullopt : found->second.second;
}

int SimulatedMenuBarReader::readings() const {
    std::lock_guard guard(lock_);
    return readings_;
}

}  // namespace platform
