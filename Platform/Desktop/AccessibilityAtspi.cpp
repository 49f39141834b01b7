// The accessibility bus on Linux (AT-SPI2 through libatspi). GTK and Qt apps
// describe their windows there; an in-window menu bar stands for the menu
// bar, the app that owns the display's active window is the app in front.
// The bus serves the apps of every display; only those with windows on this
// display are ever answered. Apps count in their own units, which at the
// display's scale are its points from the X screen's corner; the session is
// answered in the registry's points.
//
// libatspi is not made for several threads and its time-out is one setting
// for the process, so every question (and every object let go) goes through
// one lock, with the time-out of the element that asks set right before it.
// Its connection runs on a main context of its own, drained under that lock,
// so that the bus's signals never pile up and never reach the host's own
// event loop. What the
// library caches it keeps fresh from those signals.

#include "Platform/Desktop/Accessibility.hpp"
#include "Platform/Display/DisplaySpace.hpp"
#include "Platform/Display/DisplayX11.hpp"
#include "Platform/System/LeakSuppressions.hpp"

#include <X11/Xatom.h>
#include <atspi/atspi.h>
#include <dbus/dbus.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sys/time.h>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <mutex>

namespace platform {

namespace {

// Recursive: an element let go while a question runs takes it again.
std::recursive_mutex& busLock() {
    static std::recursive_mutex lock;
    return lock;
}

GMainContext* busContext() {
    static GMainContext* context = g_main_context_new();
    return context;
}

// A private connection to the bus at `address`, registered on it; null when
// that fails (within libdbus's own time-out). A bus that goes away never ends
// the process.
struct CloseConnection {
    void operator()(DBusConnection* connection) const {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
    }
};
using Connection = std::unique_ptr<DBusConnection, CloseConnection>;

Connection registeredConnection(const char* address) {
    DBusError error;
    dbus_error_init(&error);
    Connection connection(dbus_connection_open_private(address, &error));
    if (connection) {
        dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);
        if (!dbus_bus_register(connection.get(), &error)) connection.reset();
    }
    dbus_error_free(&error);
    return connection;
}

// The accessibility bus's address when it takes a registration, found the
// way the library finds it (so that what we check is what it will reach):
// named in the environment; else, on an X display, its root window's
// property, when set; else told by the session bus within a second (which
// starts it on demand). Nothing without any: no bus is ever autolaunched.
std::optional<std::string> accessibilityBusAddress() {
    std::optional<std::string> found;
    const char* named = std::getenv("AT_SPI_BUS_ADDRESS");
    const char* x = std::getenv("DISPLAY");
    if (named && *named) {
        found = named;
    } else if (x && !std::getenv("WAYLAND_DISPLAY")) {
        const char* shown = std::getenv("AT_SPI_DISPLAY");
        if (::Display* display = x11::open(shown ? shown : x, {})) {
            const Atom property = XInternAtom(display, "AT_SPI_BUS", False);
            Atom actual = None;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 4096, False, XA_STRING, &actual,
                                   &format, &items, &after, &data) == Success &&
                data) {
                found = std::string(reinterpret_cast<const char*>(data), items);
                XFree(data);
            }
            x11::close(display);
        }
    }
    const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!found && session && *session) {
        Connection connection = registeredConnection(session);
        if (!connection) return std::nullopt;
        DBusMessage* call = dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
        if (!call) return std::nullopt;
        DBusError error;
        dbus_error_init(&error);
        if (DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection.get(), call, 1000, &error)) {
            const char* address = nullptr;
            if (dbus_message_get_args(reply, &error, DBUS_TYPE_STRING, &address, DBUS_TYPE_INVALID) && address && *address)
                found = address;
            dbus_message_unref(reply);
        }
        dbus_message_unref(call);
        dbus_error_free(&error);
    }
    // A bus just started on demand may not answer yet, one that was killed
    // never: the library registers on it with a short time-out, so we
    // wait for it here, and a bus that does not take us is none.
    if (found && !registeredConnection(found->c_str())) found.reset();
    return found;
}

// The library's one connection to the bus, for the process. Under the bus
// lock.
//
// The library finds its bus on its own (as accessibilityBusAddress() does)
// and ends the process when it finds none once started, so it is started
// only on a bus we reached first; it is never told the address through the
// environment, which other threads read. A bus that goes away is noticed
// when a question finds the connection closed; from then on nothing is in
// front, and at most once a second the library is bound anew to a bus that
// runs again. The library keeps every app it met for the process and
// disposes them when it lets go of its bus, never forgetting them; the ones
// it will meet again (its registry, the apps on its desktop) are made
// usable on the new connection, with empty caches.
class LibraryBus {
public:
    static LibraryBus& instance() {
        static LibraryBus bus;
        return bus;
    }

    // Whether the library was ever bound; binds it when it can.
    bool bound() {
        if (connection_) return true;
        const auto address = accessibilityBusAddress();
        if (!address) return false;
        DBusConnection* bus = atspi_get_a11y_bus();
        if (!bus || !dbus_connection_get_is_connected(bus)) return false;
        dbus_connection_set_exit_on_disconnect(bus, FALSE);
        atspi_set_main_context(busContext());
        const int result = atspi_init();
        if (result != 0 && result != 1) return false;
        // Our own reference: the library drops its connection when it lets
        // go of a bus, and this one is still read to notice that.
        connection_ = dbus_connection_ref(bus);
        return true;
    }

    // Whether a question can reach the bus now, binding the library anew
    // when its bus went away and another runs.
    bool reachable() {
        if (!bound()) return false;
        // A bus that closed our connection is noticed by reading it.
        dbus_connection_read_write(connection_, 0);
        if (dbus_connection_get_is_connected(connection_)) return true;
        const auto now = std::chrono::steady_clock::now();
        if (lastRebind_ && now - *lastRebind_ < std::chrono::seconds(1)) return false;
        lastRebind_ = now;
        if (!accessibilityBusAddress()) return false;
        return rebind();
    }

private:
    bool rebind() {
        std::vector<AtspiApplication*> known;
        const auto keep = [&](AtspiApplication* app) {
            if (app && std::find(known.begin(), known.end(), app) == known.end())
                known.push_back(static_cast<AtspiApplication*>(g_object_ref(app)));
        };
        if (AtspiAccessible* desktop = atspi_get_desktop(0)) {
            keep(desktop->parent.app);
            if (desktop->children)
                for (guint i = 0; i < desktop->children->len; ++i)
                    if (auto* child = static_cast<AtspiAccessible*>(g_ptr_array_index(desktop->children, i)))
                        keep(child->parent.app);
            g_object_unref(desktop);
        }
        atspi_exit();
        DBusConnection* bus = atspi_get_a11y_bus();
        bool ok = bus && dbus_connection_get_is_connected(bus);
        if (ok) {
            dbus_connection_set_exit_on_disconnect(bus, FALSE);
            // The new connection is served on our context, as the first was.
            atspi_set_main_context(g_main_context_default());
            atspi_set_main_context(busContext());
            const int result = atspi_init();
            ok = result == 0 || result == 1;
        }
        for (AtspiApplication* app : known) {
            if (ok && !app->bus) {
                app->bus = dbus_connection_ref(bus);
                app->hash = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_object_unref);
                app->root = nullptr;
                gettimeofday(&app->time_added, nullptr);
            }
            g_object_unref(app);
        }
        if (ok) {
            dbus_connection_unref(connection_);
            connection_ = dbus_connection_ref(bus);
        }
        return ok;
    }

    DBusConnection* connection_ = nullptr;
    std::optional<std::chrono::steady_clock::time_point> lastRebind_;
};

void drain() {
    while (g_main_context_iteration(busContext(), FALSE)) {
    }
}

int milliseconds(double seconds) { return std::max(1, static_cast<int>(seconds * 1000.0)); }

struct Unref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
using Ref = std::unique_ptr<AtspiAccessible, Unref>;

bool failed(GError*& error) {
    if (!error) return false;
    g_error_free(error);
    error = nullptr;
    return true;
}

std::optional<std::string> takeString(gchar* text) {
    if (!text) return std::nullopt;
    std::string out(text);
    g_free(text);
    return out;
}

// Toolkits pad titles to line up their columns ("About      "); the host
// names an item by its title alone.
std::string trimmed(const std::string& text) {
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    auto begin = std::find_if_not(text.begin(), text.end(), blank);
    auto end = std::find_if_not(text.rbegin(), std::string::const_reverse_iterator(begin), blank).base();
    return std::string(begin, end);
}

bool hasState(AtspiAccessible* object, AtspiStateType state) {
    AtspiStateSet* states = atspi_accessible_get_state_set(object);
    if (!states) return false;
    const bool has = atspi_state_set_contains(states, state);
    g_object_unref(states);
    return has;
}

std::string roleName(AtspiRole role, AtspiAccessible* object) {
    switch (role) {
        case ATSPI_ROLE_ENTRY:
        case ATSPI_ROLE_PASSWORD_TEXT:
        case ATSPI_ROLE_SPIN_BUTTON: return accessible_role::textField;
        case ATSPI_ROLE_TEXT:
            // GTK names one-line entries and text views alike.
            return hasState(object, ATSPI_STATE_SINGLE_LINE) ? accessible_role::textField : accessible_role::textArea;
        case ATSPI_ROLE_PARAGRAPH:
        case ATSPI_ROLE_DOCUMENT_TEXT: return accessible_role::textArea;
        case ATSPI_ROLE_COMBO_BOX: return accessible_role::comboBox;
        case ATSPI_ROLE_PUSH_BUTTON: return "AXButton";
        default: break;
    }
    gchar* name = atspi_role_get_name(role);
    std::string out = "AX";
    bool upper = true;
    for (const char* c = name ? name : "unknown"; *c; ++c) {
        if (*c == ' ' || *c == '-' || *c == '_') {
            upper = true;
            continue;
        }
        out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
        upper = false;
    }
    g_free(name);
    return out;
}

// A toolkit's accelerator ("<Control><Shift>s") as a key and the modifier
// bits the host's menus use. Control is the host's control key and the
// super key its command key, as the input injector types them.
std::optional<std::pair<std::string, std::int64_t>> parseAccelerator(const std::string& binding) {
    std::string accelerator = binding;
    // GTK writes "mnemonic;path;accelerator".
    const auto parts = std::count(binding.begin(), binding.end(), ';');
    if (parts >= 2) accelerator = binding.substr(binding.rfind(';') + 1);
    if (accelerator.empty()) return std::nullopt;
    bool shift = false, option = false, control = false, command = false;
    std::size_t at = 0;
    while (at < accelerator.size() && accelerator[at] == '<') {
        const auto close = accelerator.find('>', at);
        if (close == std::string::npos) return std::nullopt;
        std::string name = accelerator.substr(at + 1, close - at - 1);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name == "shift") shift = true;
        else if (name == "alt" || name == "mod1") option = true;
        else if (name == "control" || name == "ctrl" || name == "ctl" || name == "primary") control = true;
        else if (name == "super" || name == "meta" || name == "mod4" || name == "hyper") command = true;
        at = close + 1;
    }
    std::string key = accelerator.substr(at);
    if (key.empty()) return std::nullopt;
    if (key.size() == 1) key[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
    std::int64_t bits = (shift ? 1 : 0) | (option ? 2 : 0) | (control ? 4 : 0) | (command ? 0 : 8);
    return std::make_pair(key, bits);
}

class AtspiBus;

class AtspiElement final : public AccessibleElement {
public:
    // `asMenu`: the sub-menu of a menu element, whose items are that
    // element's own children.
    AtspiElement(AtspiBus& bus, Ref object, double timeout, bool asMenu = false)
        : bus_(bus), object_(std::move(object)), timeout_(timeout), asMenu_(asMenu) {}
    // Letting go of an object changes the library's shared caches: under the
    // bus lock like every question, whichever thread drops the element.
    ~AtspiElement() override {
        std::lock_guard guard(busLock());
        object_.reset();
    }
    AtspiElement(const AtspiElement&) = delete;
    AtspiElement& operator=(const AtspiElement&) = delete;

    std::vector<std::shared_ptr<AccessibleElement>> children() override;
    std::optional<std::string> title() override;
    std::optional<bool> isEnabled() override;
    std::optional<std::string> markCharacter() override;
    std::optional<std::string> commandCharacter() override;
    std::optional<std::int64_t> commandModifiers() override;
    bool press() override;
    std::optional<std::string> role() override;
    std::optional<Rect> frame() override;
    CaretReading caret() override;
    std::optional<std::int32_t> processID() override;
    std::shared_ptr<AccessibleElement> menuBar() override;

private:
    template <typename F>
    auto ask(F&& question) -> decltype(question(static_cast<AtspiAccessible*>(nullptr)));
    std::optional<std::pair<std::string, std::int64_t>> accelerator();

    AtspiBus& bus_;
    Ref object_;
    double timeout_;
    bool asMenu_;
    bool acceleratorRead_ = false;
    std::optional<std::pair<std::string, std::int64_t>> accelerator_;
};

class AtspiBus final : public AccessibilityBus, public std::enable_shared_from_this<AtspiBus> {
public:
    AtspiBus(std::string xDisplay, std::string authFile) : xDisplay_(std::move(xDisplay)), authFile_(std::move(authFile)) {}
    // On a Wayland desktop, with its monitor.
    explicit AtspiBus(std::function<std::optional<WaylandMonitor>()> monitor)
        : onWayland_(true), waylandMonitor_(std::move(monitor)) {}
    ~AtspiBus() override {
        if (display_) x11::close(display_);
    }

    // One question (or a few that belong together) under the bus lock with
    // this time-out; while the bus is gone, the empty answer.
    template <typename F>
    auto ask(double timeout, int roundTrips, F&& question) {
        std::lock_guard guard(busLock());
        drain();
        if (!LibraryBus::instance().reachable()) return decltype(question()){};
        atspi_set_timeout(milliseconds(timeout), milliseconds(timeout));
        roundTrips_ += static_cast<std::uint64_t>(roundTrips);
        return question();
    }
    void count(int roundTrips) { roundTrips_ += static_cast<std::uint64_t>(roundTrips); }

    // An element's children, under the bus lock; empty on any error.
    std::vector<Ref> childrenOf(AtspiAccessible* object) {
        std::vector<Ref> children;
        GError* error = nullptr;
        const gint n = atspi_accessible_get_child_count(object, &error);
        count(1);
        if (failed(error)) return children;
        for (gint i = 0; i < n; ++i) {
            Ref child(atspi_accessible_get_child_at_index(object, i, &error));
            count(1);
            if (failed(error) || !child) continue;
            children.push_back(std::move(child));
        }
        return children;
    }

    // Reached once, the bus stands for the permission: while it is gone and
    // after, the menus find no app in front rather than no permission.
    bool isTrusted() override {
        std::lock_guard guard(busLock());
        return LibraryBus::instance().bound();
    }

    std::optional<AccessibleApp> frontmostApp(double messagingTimeout) override {
        const auto pid = activeWindowPID();
        return ask(messagingTimeout, 0, [&]() -> std::optional<AccessibleApp> {
            Ref app = findApp(pid);
            if (!app) return std::nullopt;
            AccessibleApp front;
            GError* error = nullptr;
            front.name = takeString(atspi_accessible_get_name(app.get(), &error));
            if (failed(error)) front.name.reset();
            front.processID = static_cast<std::int32_t>(atspi_accessible_get_process_id(app.get(), &error));
            failed(error);
            count(2);
            front.element = std::make_shared<AtspiElement>(*this, std::move(app), messagingTimeout);
            return front;
        });
    }

    std::shared_ptr<AccessibleElement> focusedElement(double messagingTimeout) override {
        const auto pid = activeWindowPID();
        return ask(messagingTimeout, 0, [&]() -> std::shared_ptr<AccessibleElement> {
            Ref app = findApp(pid);
            if (!app) return nullptr;
            Ref found;
            for (Ref& frame : framesOf(app.get(), true)) {
                found = focusedIn(frame.get());
                if (found) break;
            }
            if (!found) return nullptr;
            return std::make_shared<AtspiElement>(*this, std::move(found), messagingTimeout);
        });
    }

    std::shared_ptr<AccessibleElement> elementAt(Point point, double messagingTimeout) override {
        const auto pid = activeWindowPID();
        const auto here = clientPIDs();
        const Point units = onWayland_ ? point : space().toAppUnits(point);
        return ask(messagingTimeout, 0, [&]() -> std::shared_ptr<AccessibleElement> {
            // The front app's windows first: it is the one on top; then the
            // other apps with windows on this display.
            std::vector<Ref> apps;
            if (Ref front = findApp(pid)) apps.push_back(std::move(front));
            for (Ref& app : allApps()) {
                GError* error = nullptr;
                const auto its = static_cast<std::int32_t>(atspi_accessible_get_process_id(app.get(), &error));
                count(1);
                if (failed(error) || (pid && its == *pid)) continue;
                if (std::find(here.begin(), here.end(), its) != here.end()) apps.push_back(std::move(app));
            }
            for (Ref& app : apps)
                for (Ref& frame : framesOf(app.get(), false)) {
                    if (!hasState(frame.get(), ATSPI_STATE_SHOWING)) continue;
                    auto extents = extentsOf(frame.get());
                    // On Wayland in the monitor's pixels, where the window's place is known.
                    if (extents && onWayland_) extents = waylandPlace(frame.get(), *extents);
                    if (!extents) continue;
                    const Rect& r = *extents;
                    if (units.x >= r.minX() && units.x < r.maxX() && units.y >= r.minY() && units.y < r.maxY())
                        return std::make_shared<AtspiElement>(*this, std::move(frame), messagingTimeout);
                }
            return nullptr;
        });
    }

    // The bus has no setting that makes an app describe itself: every app
    // that serves the bus already does.
    bool askToDescribeContents(std::int32_t, double) override { return false; }

    std::optional<Point> pointerLocation() override {
        if (onWayland_) return std::nullopt;
        std::lock_guard guard(displayLock_);
        if (!openDisplay()) return std::nullopt;
        Window root = 0, child = 0;
        int rootX = 0, rootY = 0, winX = 0, winY = 0;
        unsigned int mask = 0;
        if (!XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY, &winX, &winY, &mask))
            return std::nullopt;
        return space().fromPixels(Point{static_cast<double>(rootX), static_cast<double>(rootY)});
    }

    // This display's points, asked afresh: a display made anew may have
    // another scale or place. Not under the bus lock.
    DisplaySpace space() const { return DisplaySpace::ofXDisplay(xDisplay_).value_or(DisplaySpace::rootPixels()); }

    std::uint64_t roundTrips() const override { return roundTrips_.load(); }

    bool onWayland() const { return onWayland_; }

    // On Wayland: an element's place from its window's corner, in the
    // monitor's pixels when its window fills the monitor, else nothing.
    // Under the bus lock.
    std::optional<Rect> waylandPlace(AtspiAccessible* object, const Rect& units) {
        const auto monitor = waylandMonitor_ ? waylandMonitor_() : std::nullopt;
        if (!monitor || monitor->scale <= 0) return std::nullopt;
        // The window is the ancestor just below the application.
        Ref window(static_cast<AtspiAccessible*>(g_object_ref(object)));
        for (int depth = 0; depth < maxWalkDepth; ++depth) {
            GError* error = nullptr;
            Ref parent(atspi_accessible_get_parent(window.get(), &error));
            count(1);
            if (failed(error) || !parent) return std::nullopt;
            const AtspiRole role = atspi_accessible_get_role(parent.get(), &error);
            count(1);
            if (failed(error)) return std::nullopt;
            if (role == ATSPI_ROLE_APPLICATION) break;
            window = std::move(parent);
        }
        const auto size = extentsOf(window.get());
        if (!size) return std::nullopt;
        const double s = monitor->scale;
        const bool fills = std::abs(size->width * s - monitor->pixelWidth) <= s + 0.5 &&
                           std::abs(size->height * s - monitor->pixelHeight) <= s + 0.5;
        if (!fills) return std::nullopt;
        return Rect{units.x * s, units.y * s, units.width * s, units.height * s};
    }

    // The apps with their top-level windows. Under the bus lock.
    std::vector<AccessibleAppWindows> listApps() {
        std::vector<AccessibleAppWindows> out;
        for (Ref& app : allApps()) {
            AccessibleAppWindows entry;
            GError* error = nullptr;
            entry.processID = static_cast<std::int32_t>(atspi_accessible_get_process_id(app.get(), &error));
            count(1);
            if (failed(error)) continue;
            entry.name = takeString(atspi_accessible_get_name(app.get(), &error)).value_or("");
            if (failed(error)) entry.name.clear();
            for (Ref& frame : childrenOf(app.get())) {
                AccessibleWindow window;
                window.title = takeString(atspi_accessible_get_name(frame.get(), &error)).value_or("");
                if (failed(error)) window.title.clear();
                const auto extents = extentsOf(frame.get());
                if (extents) {
                    window.width = extents->width;
                    window.height = extents->height;
                }
                window.active = hasState(frame.get(), ATSPI_STATE_ACTIVE);
                if (!hasState(frame.get(), ATSPI_STATE_SHOWING) && !window.active) continue;
                count(3);
                entry.windows.push_back(std::move(window));
            }
            out.push_back(std::move(entry));
        }
        return out;
    }

    // Under the bus lock.
    Ref findMenuBar(AtspiAccessible* app) {
        for (Ref& frame : framesOf(app, true)) {
            std::size_t visits = 0;
            if (Ref bar = findRole(frame.get(), ATSPI_ROLE_MENU_BAR, 0, visits)) return bar;
        }
        return nullptr;
    }

    static std::optional<Rect> extentsOf(AtspiAccessible* object) {
        AtspiComponent* component = atspi_accessible_get_component_iface(object);
        if (!component) return std::nullopt;
        GError* error = nullptr;
        AtspiRect* r = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error);
        g_object_unref(component);
        if (failed(error) || !r) return std::nullopt;
        const Rect out{static_cast<double>(r->x), static_cast<double>(r->y), static_cast<double>(r->width),
                       static_cast<double>(r->height)};
        g_free(r);
        return out;
    }

private:
    static constexpr std::size_t maxWalk = 3000;
    static constexpr int maxWalkDepth = 40;

    bool openDisplay() {
        if (display_ && x11::brokenConnection(display_)) {
            x11::close(display_);
            display_ = nullptr;
        }
        if (!display_) display_ = x11::open(xDisplay_, authFile_);
        return display_ != nullptr;
    }

    // The process that owns the display's active window, as its window
    // manager says; nothing without one.
    std::optional<std::int32_t> activeWindowPID() {
        if (onWayland_) {
            // The app whose window is the active one.
            return ask(1.0, 0, [this]() -> std::optional<std::int32_t> {
                for (const auto& app : listApps())
                    for (const auto& window : app.windows)
                        if (window.active) return app.processID;
                return std::nullopt;
            });
        }
        std::lock_guard guard(displayLock_);
        if (xDisplay_.empty() || !openDisplay()) return std::nullopt;
        const Atom active = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
        const Atom pidAtom = XInternAtom(display_, "_NET_WM_PID", False);
        auto readLong = [this](Window window, Atom property, Atom type) -> std::optional<unsigned long> {
            Atom actual = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display_, window, property, 0, 1, False, type, &actual, &format, &items, &after, &data) !=
                    Success ||
                !data)
                return std::nullopt;
            std::optional<unsigned long> value;
            if (items == 1 && format == 32) value = *reinterpret_cast<unsigned long*>(data);
            XFree(data);
            return value;
        };
        const auto window = readLong(DefaultRootWindow(display_), active, XA_WINDOW);
        if (!window || !*window) return std::nullopt;
        const auto pid = readLong(static_cast<Window>(*window), pidAtom, XA_CARDINAL);
        if (!pid) return std::nullopt;
        return static_cast<std::int32_t>(*pid);
    }

    std::vector<Ref> allApps() {
        std::vector<Ref> apps;
        Ref desktop(atspi_get_desktop(0));
        if (!desktop) return apps;
        return childrenOf(desktop.get());
    }

    // The app of that process; without one, none: an app active on another
    // display is never this display's.
    Ref findApp(std::optional<std::int32_t> pid) {
        if (!pid) return nullptr;
        for (Ref& app : allApps()) {
            GError* error = nullptr;
            const auto its = static_cast<std::int32_t>(atspi_accessible_get_process_id(app.get(), &error));
            count(1);
            if (!failed(error) && its == *pid) return std::move(app);
        }
        return nullptr;
    }

    // The processes that own windows on this display, as its window manager
    // lists them.
    std::vector<std::int32_t> clientPIDs() {
        std::vector<std::int32_t> pids;
        if (onWayland_) {
            // Every app's windows may be on the monitor.
            return ask(1.0, 0, [&] {
                for (const auto& app : listApps())
                    if (!app.windows.empty()) pids.push_back(app.processID);
                return pids;
            });
        }
        std::lock_guard guard(displayLock_);
        if (xDisplay_.empty() || !openDisplay()) return pids;
        const Atom list = XInternAtom(display_, "_NET_CLIENT_LIST", False);
        const Atom pidAtom = XInternAtom(display_, "_NET_WM_PID", False);
        Atom actual = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, DefaultRootWindow(display_), list, 0, 4096, False, XA_WINDOW, &actual, &format,
                               &items, &after, &data) != Success ||
            !data)
            return pids;
        std::vector<Window> windows;
        if (format == 32) {
            const auto* values = reinterpret_cast<unsigned long*>(data);
            windows.assign(values, values + items);
        }
        XFree(data);
        for (const Window w : windows) {
            unsigned char* value = nullptr;
            if (XGetWindowProperty(display_, w, pidAtom, 0, 1, False, XA_CARDINAL, &actual, &format, &items, &after,
                                   &value) == Success &&
                value) {
                if (items == 1 && format == 32) {
                    const auto pid = static_cast<std::int32_t>(*reinterpret_cast<unsigned long*>(value));
                    if (std::find(pids.begin(), pids.end(), pid) == pids.end()) pids.push_back(pid);
                }
                XFree(value);
            }
        }
        return pids;
    }

    // The app's top-level windows, the active one first when asked.
    std::vector<Ref> framesOf(AtspiAccessible* app, bool activeFirst) {
        std::vector<Ref> frames = childrenOf(app);
        if (activeFirst)
            std::stable_partition(frames.begin(), frames.end(), [this](const Ref& frame) {
                count(1);
                return hasState(frame.get(), ATSPI_STATE_ACTIVE);
            });
        return frames;
    }

    Ref findRole(AtspiAccessible* object, AtspiRole wanted, int depth, std::size_t& visits) {
        if (++visits > maxWalk || depth > maxWalkDepth) return nullptr;
        GError* error = nullptr;
        const AtspiRole role = atspi_accessible_get_role(object, &error);
        count(1);
        if (failed(error)) return nullptr;
        if (role == wanted) return Ref(static_cast<AtspiAccessible*>(g_object_ref(object)));
        // Menus hold no menu bar; their items are many.
        if (role == ATSPI_ROLE_MENU || role == ATSPI_ROLE_MENU_BAR) return nullptr;
        for (Ref& child : childrenOf(object))
            if (Ref found = findRole(child.get(), wanted, depth + 1, visits)) return found;
        return nullptr;
    }

    Ref focusedIn(AtspiAccessible* frame) {
        // One question when the app answers collections, else a walk.
        if (AtspiCollection* collection = atspi_accessible_get_collection_iface(frame)) {
            AtspiStateSet* states = atspi_state_set_new(nullptr);
            atspi_state_set_add(states, ATSPI_STATE_FOCUSED);
            AtspiMatchRule* rule = atspi_match_rule_new(states, ATSPI_Collection_MATCH_ALL, nullptr,
                                                        ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL,
                                                        nullptr, ATSPI_Collection_MATCH_ALL, FALSE);
            GError* error = nullptr;
            GArray* matches = atspi_collection_get_matches(collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 1,
                                                           TRUE, &error);
            count(1);
            g_object_unref(rule);
            g_object_unref(states);
            g_object_unref(collection);
            if (!failed(error) && matches) {
                Ref found;
                if (matches->len > 0) found.reset(g_array_index(matches, AtspiAccessible*, 0));
                for (guint i = 1; i < matches->len; ++i) g_object_unref(g_array_index(matches, AtspiAccessible*, i));
                g_array_free(matches, TRUE);
                if (found) return found;
            }
        }
        std::size_t visits = 0;
        return walkForFocus(frame, 0, visits);
    }

    Ref walkForFocus(AtspiAccessible* object, int depth, std::size_t& visits) {
        if (++visits > maxWalk || depth > maxWalkDepth) return nullptr;
        count(1);
        if (depth > 0 && hasState(object, ATSPI_STATE_FOCUSED)) return Ref(static_cast<AtspiAccessible*>(g_object_ref(object)));
        for (Ref& child : childrenOf(object))
            if (Ref found = walkForFocus(child.get(), depth + 1, visits)) return found;
        return nullptr;
    }

    const std::string xDisplay_;
    const std::string authFile_;
    const bool onWayland_ = false;
    const std::function<std::optional<WaylandMonitor>()> waylandMonitor_;
    std::mutex displayLock_;
    ::Display* display_ = nullptr;
    std::atomic<std::uint64_t> roundTrips_{0};
};

template <typename F>
auto AtspiElement::ask(F&& question) -> decltype(question(static_cast<AtspiAccessible*>(nullptr))) {
    return bus_.ask(timeout_, 1, [&] { return question(object_.get()); });
}

std::vector<std::shared_ptr<AccessibleElement>> AtspiElement::children() {
    // A menu element is both the item and its sub-menu: its one child is the
    // sub-menu, whose items are the element's own children.
    std::vector<std::shared_ptr<AccessibleElement>> out;
    std::vector<Ref> refs;
    bool wrapAsMenu = false;
    ask([&](AtspiAccessible* object) {
        GError* error = nullptr;
        if (!asMenu_) {
            const AtspiRole role = atspi_accessible_get_role(object, &error);
            if (failed(error)) return 0;
            if (role == ATSPI_ROLE_MENU) {
                const gint n = atspi_accessible_get_child_count(object, &error);
                bus_.count(1);
                if (!failed(error) && n > 0) wrapAsMenu = true;
                return 0;
            }
        }
        refs = bus_.childrenOf(object);
        return 0;
    });
    if (wrapAsMenu) {
        out.push_back(std::make_shared<AtspiElement>(bus_, Ref(static_cast<AtspiAccessible*>(g_object_ref(object_.get()))),
                                                     timeout_, true));
        return out;
    }
    for (Ref& child : refs) out.push_back(std::make_shared<AtspiElement>(bus_, std::move(child), timeout_));
    return out;
}

std::optional<std::string> AtspiElement::title() {
    return ask([](AtspiAccessible* object) -> std::optional<std::string> {
        GError* error = nullptr;
        auto name = takeString(atspi_accessible_get_name(object, &error));
        if (failed(error) || !name) return std::nullopt;
        return trimmed(*name);
    });
}

std::optional<bool> AtspiElement::isEnabled() {
    return ask([](AtspiAccessible* object) -> std::optional<bool> {
        AtspiStateSet* states = atspi_accessible_get_state_set(object);
        if (!states) return std::nullopt;
        const bool enabled = atspi_state_set_contains(states, ATSPI_STATE_SENSITIVE) ||
                             atspi_state_set_contains(states, ATSPI_STATE_ENABLED);
        const bool empty = !atspi_state_set_contains(states, ATSPI_STATE_VISIBLE) && !enabled;
        g_object_unref(states);
        if (empty) return std::nullopt;  // a set that could not be read
        return enabled;
    });
}

std::optional<std::string> AtspiElement::markCharacter() {
    return ask([](AtspiAccessible* object) -> std::optional<std::string> {
        AtspiStateSet* states = atspi_accessible_get_state_set(object);
        if (!states) return std::nullopt;
        const bool checked = atspi_state_set_contains(states, ATSPI_STATE_CHECKED);
        const bool mixed = atspi_state_set_contains(states, ATSPI_STATE_INDETERMINATE);
        g_object_unref(states);
        if (checked) return std::optional<std::string>(std::in_place, "\u2713");
        if (mixed) return std::optional<std::string>(std::in_place, "-");
        return std::optional<std::string>();
    });
}

std::optional<std::pair<std::string, std::int64_t>> AtspiElement::accelerator() {
    if (acceleratorRead_) return accelerator_;
    acceleratorRead_ = true;
    accelerator_ = ask([](AtspiAccessible* object) -> std::optional<std::pair<std::string, std::int64_t>> {
        AtspiAction* action = atspi_accessible_get_action_iface(object);
        if (!action) return std::nullopt;
        GError* error = nullptr;
        auto binding = takeString(atspi_action_get_key_binding(action, 0, &error));
        g_object_unref(action);
        if (failed(error) || !binding) return std::nullopt;
        return parseAccelerator(*binding);
    });
    return accelerator_;
}

std::optional<std::string> AtspiElement::commandCharacter() {
    const auto found = accelerator();
    if (!found) return std::nullopt;
    return found->first;
}

std::optional<std::int64_t> AtspiElement::commandModifiers() {
    const auto found = accelerator();
    if (!found) return std::nullopt;
    return found->second;
}

bool AtspiElement::press() {
    return ask([](AtspiAccessible* object) {
        AtspiAction* action = atspi_accessible_get_action_iface(object);
        if (!action) return false;
        GError* error = nullptr;
        gint index = 0;
        const gint n = atspi_action_get_n_actions(action, &error);
        if (failed(error) || n <= 0) {
            g_object_unref(action);
            return false;
        }
        for (gint i = 0; i < n; ++i) {
            auto name = takeString(atspi_action_get_action_name(action, i, &error));
            if (failed(error)) continue;
            if (name && *name == "click") {
                index = i;
                break;
            }
        }
        const gboolean done = atspi_action_do_action(action, index, &error);
        g_object_unref(action);
        return !failed(error) && done;
    });
}

std::optional<std::string> AtspiElement::role() {
    return ask([](AtspiAccessible* object) -> std::optional<std::string> {
        GError* error = nullptr;
        const AtspiRole role = atspi_accessible_get_role(object, &error);
        if (failed(error)) return std::nullopt;
        return roleName(role, object);
    });
}

std::optional<Rect> AtspiElement::frame() {
    if (bus_.onWayland())
        return ask([this](AtspiAccessible* object) -> std::optional<Rect> {
            const auto units = AtspiBus::extentsOf(object);
            return units ? bus_.waylandPlace(object, *units) : std::nullopt;
        });
    const DisplaySpace here = bus_.space();
    const auto units = ask([](AtspiAccessible* object) { return AtspiBus::extentsOf(object); });
    if (!units) return std::nullopt;
    return here.fromAppUnits(*units);
}

CaretReading AtspiElement::caret() {
    // The caret's offset and the place of the character there; the text
    // itself is never asked for (it may be a password).
    const DisplaySpace space = bus_.onWayland() ? DisplaySpace::rootPixels() : bus_.space();
    return ask([this, &space](AtspiAccessible* object) {
        CaretReading reading;
        AtspiText* text = atspi_accessible_get_text_iface(object);
        if (!text) return reading;
        GError* error = nullptr;
        const gint offset = atspi_text_get_caret_offset(text, &error);
        if (failed(error) || offset < 0) {
            g_object_unref(text);
            return reading;
        }
        reading.kind = CaretReading::Kind::noPlace;
        auto extents = [&](gint at) -> std::optional<Rect> {
            AtspiRect* r = atspi_text_get_character_extents(text, at, ATSPI_COORD_TYPE_SCREEN, &error);
            bus_.count(1);
            if (failed(error) || !r) return std::nullopt;
            const Rect out{static_cast<double>(r->x), static_cast<double>(r->y), static_cast<double>(r->width),
                           static_cast<double>(r->height)};
            g_free(r);
            return out;
        };
        auto here = extents(offset);
        // Past the last character the place is that character's right edge.
        if ((!here || (here->width <= 0 && here->height <= 0)) && offset > 0) {
            if (auto before = extents(offset - 1); before && before->height > 0)
                here = Rect{before->maxX(), before->y, 0, before->height};
        }
        g_object_unref(text);
        if (!here) return reading;
        if (here->width < 0 || here->height < 0) {
            reading.kind = CaretReading::Kind::unreadable;
            return reading;
        }
        // A caret is a line: as wide as nothing, where the character starts.
        const Rect line{here->x, here->y, 0, here->height};
        if (bus_.onWayland()) {
            const auto placed = bus_.waylandPlace(object, line);
            if (!placed) return reading;
            reading.place = *placed;
        } else {
            reading.place = space.fromAppUnits(line);
        }
        reading.kind = CaretReading::Kind::place;
        return reading;
    });
}

std::optional<std::int32_t> AtspiElement::processID() {
    return ask([](AtspiAccessible* object) -> std::optional<std::int32_t> {
        GError* error = nullptr;
        const guint pid = atspi_accessible_get_process_id(object, &error);
        if (failed(error)) return std::nullopt;
        return static_cast<std::int32_t>(pid);
    });
}

std::shared_ptr<AccessibleElement> AtspiElement::menuBar() {
    Ref bar = ask([this](AtspiAccessible* object) { return bus_.findMenuBar(object); });
    if (!bar) return nullptr;
    return std::make_shared<AtspiElement>(bus_, std::move(bar), timeout_);
}

}  // namespace

std::shared_ptr<AccessibilityBus> openAccessibilityBus(const std::string& xDisplay, const std::string& authFile) {
    keepLeakSuppressions();
    {
        std::lock_guard guard(busLock());
        if (!LibraryBus::instance().bound()) return nullptr;
    }
    return std::make_shared<AtspiBus>(xDisplay, authFile);
}

std::shared_ptr<AccessibilityBus> openWaylandAccessibilityBus(std::function<std::optional<WaylandMonitor>()> monitor) {
    keepLeakSuppressions();
    {
        std::lock_guard guard(busLock());
        if (!LibraryBus::instance().bound()) return nullptr;
    }
    return std::make_shared<AtspiBus>(std::move(monitor));
}

std::vector<AccessibleAppWindows> accessibleApps(double timeout) {
    keepLeakSuppressions();
    AtspiBus bus(std::function<std::optional<WaylandMonitor>()>{});
    return bus.ask(timeout, 0, [&]() -> std::vector<AccessibleAppWindows> {
        if (!LibraryBus::instance().bound()) return {};
        return bus.listApps();
    });
}

}  // namespace platform

