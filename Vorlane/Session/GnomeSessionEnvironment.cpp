/*
 * Serves a session from the GNOME desktop where it can, and hands the request to a second
 * environment, separate_, where it cannot. makeDisplay() enters each virtual monitor it makes in
 * monitors_ under its display number; capture, input, clipboard, cursor, accessibility and bounds
 * look that number up to choose the route. The display object owns the monitor and the table
 * refers to it weakly, so the entry leads nowhere once the display is gone. Use without a display
 * goes through a session on the user's own screens, which makeInjectorOnUserDisplay() starts and
 * makePasteboard() picks up later.
 */
#include "Vorlane/Session/GnomeSessionEnvironment.hpp"

#include "Platform/Codec/Crypto.hpp"
#include "Platform/Desktop/Gnome/GnomeBus.hpp"
#include "Platform/Desktop/Gnome/GnomeDesktop.hpp"
#include "Platform/Desktop/Gnome/GnomeMonitor.hpp"
#include "Platform/Desktop/Gnome/GnomePasteboard.hpp"
#include "Platform/Desktop/Gnome/MutterSession.hpp"
#include "Platform/Input/GnomeEventSink.hpp"
#include "Vorlane/Screen/DisplayArrangement.hpp"
#include "Vorlane/Screen/VirtualDisplay.hpp"
#include "Vorlane/Server/Log.hpp"
#include "Vorlane/main/HostOptions.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

namespace vorlane {

namespace {

using namespace std::chrono_literals;

constexpr auto sessionStartTime = 5000ms;
constexpr auto clipboardEnableTime = 5000ms;
// makeDisplay() compares the requested name with this one to know a second display, so the
// caller's name must match it exactly.
constexpr const char* secondDisplayName = "Tessary Display 2";

// Puts four random bytes together, highest first: 1, 2, 3, 4 give 0x01020304. Zero is never
// returned; it is drawn again.
std::uint32_t newSerial() {
    std::uint32_t serial = 0;
    while (serial == 0) {
        const auto bytes = platform::crypto::randomBytes(4);
        serial = static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
                 static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
    }
    return serial;
}

class GnomeDisplay final : public SessionDisplay {
public:
    GnomeDisplay(std::shared_ptr<platform::GnomeMonitor> monitor, std::function<void()> forget)
        : monitor_(std::move(monitor)), forget_(std::move(forget)) {}
    ~GnomeDisplay() override {
        // Runs before the members are destroyed, so the table entry goes while this object still
        // holds the monitor.
        if (forget_) forget_();
    }
    std::uint32_t displayID() const override { return monitor_->displayID(); }
    std::optional<std::uint32_t> currentDisplayID() const override {
        // A monitor that has gone offline has no current number, although displayID() still
        // answers with the old one.
        if (!monitor_->isOnline()) return std::nullopt;
        return monitor_->displayID();
    }
    // A monitor of the desktop keeps its number for its whole life.
    std::optional<std::uint32_t> findAgain() const override { return currentDisplayID(); }
    bool isHiDPI() const override { return monitor_->scale() == 2; }
    // A new size through the stream, then the scale its apps draw at.
    bool resize(int pixelWidth, int pixelHeight, int fps, int scale) override {
        // If the size is refused the scale is left alone. If only the scale is refused the result
        // is false too, with the new size already in force. Any scale but 1 is taken as 2.
        if (!monitor_->resize(pixelWidth, pixelHeight, fps)) return false;
        return monitor_->setScale(scale == 1 ? 1 : 2);
    }
    bool stop() override { return monitor_->stop(); }

private:
    std::shared_ptr<platform::GnomeMonitor> monitor_;
    std::function<void()> forget_;
};

// A session's capture: the screen-cast stream of a monitor of the desktop,
// or the separate display's capture for any other display. The session's
// steps start and stop it on the task threads while the pointer room
// switches its cursor from a queue of its own: one lock orders them.
class RoutedCapture final : public SessionCapture {
public:
    RoutedCapture(std::weak_ptr<GnomeSessionEnvironment> environment, std::unique_ptr<SessionCapture> separate)
        : environment_(std::move(environment)), separate_(std::move(separate)) {}
    ~RoutedCapture() override { stop(); }

    void setHandlers(FrameHandler onFrame, StopHandler onStop, bool wantsAudio) override {
        std::lock_guard guard(lock_);
        // Both routes get the handlers, because start() chooses the route only when it knows the
        // display. The stream receives them in start(); this method does not touch one that is
        // already running.
        onFrame_ = onFrame;
        onStop_ = onStop;
        separate_->setHandlers(std::move(onFrame), std::move(onStop), wantsAudio);
    }
    void start(std::uint32_t displayID, int pixelWidth, int pixelHeight, int fps) override {
        std::lock_guard guard(lock_);
        // Ends whichever route ran before, so a restart may change size or switch between the
        // stream and the separate capture.
        stopNow();
        auto environment = environment_.lock();
        auto monitor = environment ? environment->monitor(displayID) : nullptr;
        if (!monitor) {
            separate_->start(displayID, pixelWidth, pixelHeight, fps);
            return;
        }
        if (!monitor->isOnline()) throw std::runtime_error("the desktop's virtual monitor is gone");
        // Applies a choice that may have been made while no stream was running; setShowsCursor()
        // stores it for this.
        monitor->stream().setShowsCursor(showsCursor_);
        monitor->stream().deliver(pixelWidth, pixelHeight, fps, onFrame_, onStop_);
        streaming_ = std::move(monitor);
    }
    void stop() override {
        std::lock_guard guard(lock_);
        stopNow();
    }
    // The desktop sends the pointer beside the pictures; the stream blends
    // it in while it is to be shown.
    void setShowsCursor(bool shows) override {
        std::lock_guard guard(lock_);
        showsCursor_ = shows;
        if (streaming_) streaming_->stream().setShowsCursor(shows);
        separate_->setShowsCursor(shows);
    }

private:
    // Expects lock_ to be held. start() calls this and not stop(), which would lock the same mutex
    // a second time. The separate capture is told to stop even if the stream was the one in use.
    void stopNow() {
        if (streaming_) streaming_->stream().stopDelivery();
        streaming_.reset();
        separate_->stop();
    }

    std::weak_ptr<GnomeSessionEnvironment> environment_;
    std::mutex lock_;  // orders start, stop and the cursor switch; guards the fields below
    std::unique_ptr<SessionCapture> separate_;
    FrameHandler onFrame_;
    StopHandler onStop_;
    std::shared_ptr<platform::GnomeMonitor> streaming_;
    bool showsCursor_ = true;
};

platform::EventLog inputLog() {
    return [](std::string_view line) { log(line); };
}

// What the desktop refuses is logged once a kind of call.
void logRefusals(platform::MutterSession& session) {
    // Shared, so that copies of the handler count against one set. The set belongs to this call:
    // another call starts with nothing logged.
    auto logged = std::make_shared<std::set<std::string>>();
    session.setOnRefused([logged](const std::string& method, const std::string& error) {
        if (!logged->insert(method).second) return;
        log("input: the desktop refused " + method + " (" + error + ")");
    });
}

}  // namespace

// The separate environment must not be null: the other methods fall back on it without a test.
GnomeSessionEnvironment::GnomeSessionEnvironment(platform::Dispatcher& dispatcher,
                                                 std::shared_ptr<SessionEnvironment> separate)
    : dispatcher_(dispatcher), separate_(std::move(separate)) {}

std::shared_ptr<platform::GnomeBus> GnomeSessionEnvironment::bus(std::string& error) {
    std::lock_guard guard(busLock_);
    // Connects on first use and again once the connection has closed. The lock is held meanwhile,
    // so concurrent callers end up with one connection. The error text is left as it was when an
    // open connection is reused.
    if (!bus_ || !bus_->isOpen()) bus_ = platform::GnomeBus::connect(error);
    return bus_;
}

std::shared_ptr<platform::GnomeMonitor> GnomeSessionEnvironment::monitor(std::uint32_t displayID) {
    std::lock_guard guard(monitorsLock_);
    const auto found = monitors_.find(displayID);
    // Null means unknown here or already destroyed, and callers then go to separate_. A monitor
    // that is offline is still returned, so whoever needs it online must ask.
    return found == monitors_.end() ? nullptr : found->second.lock();
}

void GnomeSessionEnvironment::forget(std::uint32_t displayID) {
    std::lock_guard guard(monitorsLock_);
    monitors_.erase(displayID);
}

std::shared_ptr<SessionDisplay> GnomeSessionEnvironment::makeDisplay(const std::string& name, int pixelWidth,
                                                                     int pixelHeight, int fps, int scale) {
    std::string error;
    std::shared_ptr<platform::GnomeMonitor> made;
    if (auto connection = bus(error)) {
        made = platform::GnomeMonitor::make(
            connection, {name, pixelWidth, pixelHeight, std::max(fps, 1), VirtualDisplay::vendorID, newSerial()},
            error);
    }
    // Covers a missing connection as well as a refused monitor. The separate display is not
    // entered in monitors_, which is what sends later calls for it to separate_.
    if (!made) {
        log("desktop: the GNOME desktop made no virtual monitor (" + error + "); this session gets a separate display");
        return separate_->makeDisplay(name, pixelWidth, pixelHeight, fps, scale);
    }
    // Apps on it draw at two pixels a point unless one is asked for; a
    // compositor that keeps it at one says so through isHiDPI().
    if (scale != 1 && !made->setScale(2)) log("desktop: the virtual monitor stays at 1 pixel per point");
    const std::uint32_t id = made->displayID();
    std::shared_ptr<platform::GnomeMonitor> first;
    {
        std::lock_guard guard(monitorsLock_);
        // The search comes before the new monitor is entered, or it could be found as its own
        // neighbour. Offline monitors are passed over.
        for (const auto& [otherID, other] : monitors_)
            if (auto alive = other.lock(); alive && alive->isOnline()) first = alive;
        monitors_[id] = made;
    }
    // A second display goes beside the first where the user last had it;
    // the compositor lays out in pixels, which are its points here.
    if (first && name == secondDisplayName) {
        const auto firstPlace = first->layout();
        if (firstPlace) {
            const platform::Rect second{0, 0, static_cast<double>(pixelWidth), static_cast<double>(pixelHeight)};
            // The size of the new display and the place of the first give its top left corner,
            // rounded to whole pixels: 1919.6 becomes 1920. A refusal is only logged, and the
            // display is used where the desktop put it.
            const auto at = DisplayArrangement::origin(second, *firstPlace,
                                                       DisplayArrangement::remembered(soundParts().defaults));
            if (!made->place(static_cast<int>(std::lround(at.x)), static_cast<int>(std::lround(at.y)), error))
                log("second display: the desktop did not let its place be set (" + error + ")");
        }
    }
    std::weak_ptr<GnomeSessionEnvironment> weak = weak_from_this();
    // The display may outlive the environment, so it holds it weakly; with the environment gone
    // there is no table left to tidy.
    return std::make_shared<GnomeDisplay>(std::move(made), [weak, id] {
        if (auto self = weak.lock()) self->forget(id);
    });
}

std::unique_ptr<SessionCapture> GnomeSessionEnvironment::makeCapture() {
    return std::make_unique<RoutedCapture>(weak_from_this(), separate_->makeCapture());
}

std::shared_ptr<InputInjector> GnomeSessionEnvironment::makeInjector(std::uint32_t displayID) {
    auto shown = monitor(displayID);
    if (!shown) return separate_->makeInjector(displayID);
    // Positions are the monitor's own pixels, which its stream takes.
    std::weak_ptr<platform::GnomeMonitor> weak = shown;
    // Asked anew at each call, so it follows a resize: after 1920x1080 becomes 1280x720, the next
    // call gives the new size. An offline or destroyed monitor gives no frame.
    auto frame = [weak]() -> std::optional<platform::Rect> {
        const auto alive = weak.lock();
        if (!alive || !alive->isOnline()) return std::nullopt;
        return platform::Rect{0, 0, static_cast<double>(alive->pixelWidth()), static_cast<double>(alive->pixelHeight())};
    };
    logRefusals(shown->session());
    auto sink = std::make_shared<platform::GnomeEventSink>(shown->sharedSession(), true, inputLog());
    log("input: the client's input goes to the GNOME desktop's virtual monitor");
    return InputInjector::make(frame, std::move(sink), std::make_shared<platform::GnomeKeyboardSource>(),
                               dispatcher_.main(), dispatcher_.clock());
}

std::shared_ptr<InputInjector> GnomeSessionEnvironment::makeInjectorOnUserDisplay() {
    std::string error;
    std::shared_ptr<platform::MutterSession> session;
    std::optional<std::vector<platform::GnomeMonitorState>> screens;
    if (auto connection = bus(error)) {
        screens = platform::gnomeMonitors(*connection);
        session = platform::MutterSession::start(connection, false, sessionStartTime, error);
    }
    // All three are needed: a session to send input through, a reading of the screens, and at
    // least one screen, since front() below needs an element.
    if (!session || !screens || screens->empty()) {
        log("desktop: the GNOME desktop gave no remote-desktop session (" + error +
            "); keyboard use goes to the X display");
        return separate_->makeInjectorOnUserDisplay();
    }
    // The user's screens as one frame: the pointer moves by differences, so
    // only its extent matters.
    double left = screens->front().x, top = screens->front().y, right = left, bottom = top;
    for (const auto& screen : *screens) {
        left = std::min<double>(left, screen.x);
        top = std::min<double>(top, screen.y);
        right = std::max<double>(right, screen.x + screen.pixelWidth);
        bottom = std::max<double>(bottom, screen.y + screen.pixelHeight);
    }
    // The smallest rectangle around all screens: 1920x1080 at 0,0 and 1280x1024 at 1920,0 give
    // 3200x1080 at 0,0. It is copied into the injector, so screens rearranged later do not change
    // it.
    const platform::Rect bounds{left, top, right - left, bottom - top};
    {
        std::lock_guard guard(userSessionLock_);
        // Kept for makePasteboard(), which can use this session's clipboard only if the injector
        // was made first.
        userSession_ = session;
    }
    logRefusals(*session);
    auto sink = std::make_shared<platform::GnomeEventSink>(session, false, inputLog());
    log("input: the client's input goes to the GNOME desktop's own screens");
    return InputInjector::make([bounds] { return std::optional<platform::Rect>(bounds); }, std::move(sink),
                               std::make_shared<platform::GnomeKeyboardSource>(), dispatcher_.main(),
                               dispatcher_.clock());
}

std::shared_ptr<platform::Pasteboard> GnomeSessionEnvironment::makePasteboard(std::optional<std::uint32_t> displayID,
                                                                              const std::optional<std::string>& selection) {
    std::shared_ptr<platform::MutterSession> session;
    // Leaving the session empty here is what leads to the separate pasteboard below. A named
    // selection goes that way even when a display is given.
    if (selection || (!displayID && HostOptions::testPattern)) {
        // A named board (tests), or the test pattern's.
    } else if (displayID) {
        if (auto shown = monitor(*displayID)) session = shown->sharedSession();
    } else {
        std::lock_guard guard(userSessionLock_);
        session = userSession_.lock();
    }
    // Also reached for a display that is not in the table, for a user session that was never
    // started or is gone, and for one that has closed.
    if (!session || session->isClosed()) return separate_->makePasteboard(displayID, selection);
    std::string error;
    auto board = platform::GnomePasteboard::of(session, clipboardEnableTime, error);
    if (!board) log("clipboard: the GNOME desktop's clipboard cannot be reached (" + error + ")");
    return board;
}

std::shared_ptr<platform::CursorSource> GnomeSessionEnvironment::cursorSource(std::uint32_t displayID) {
    if (auto shown = monitor(displayID)) return shown->cursorSource();
    return separate_->cursorSource(displayID);
}

std::unique_ptr<platform::KeyboardSource> GnomeSessionEnvironment::keyboardSource(std::uint32_t displayID) {
    // The monitor only decides the route; the source itself is not tied to it.
    if (!monitor(displayID)) return separate_->keyboardSource(displayID);
    return std::make_unique<platform::GnomeKeyboardSource>();
}

std::shared_ptr<platform::AccessibilityBus> GnomeSessionEnvironment::makeAccessibility(
    std::optional<std::uint32_t> displayID) {
    // Elements are placed on this session's monitor; keyboard use reads the
    // menus of the user's own screens, where no place is needed.
    std::function<std::optional<platform::WaylandMonitor>()> place;
    if (displayID) {
        const auto shown = monitor(*displayID);
        // Returns before the GNOME bus is opened, as elements on a separate display are not placed
        // on a monitor of this desktop.
        if (!shown) return separate_->makeAccessibility(displayID);
        std::weak_ptr<platform::GnomeMonitor> weak = shown;
        place = [weak]() -> std::optional<platform::WaylandMonitor> {
            // Looked up at each call, so the size and scale are the current ones and the bus does
            // not keep the monitor alive.
            const auto alive = weak.lock();
            if (!alive || !alive->isOnline()) return std::nullopt;
            return platform::WaylandMonitor{alive->pixelWidth(), alive->pixelHeight(), alive->scale()};
        };
    }
    if (auto bus = platform::openWaylandAccessibilityBus(std::move(place))) return bus;
    log("menu: the accessibility bus of the GNOME desktop cannot be reached; the front app's menus, the focus and the "
        "caret are not followed");
    return std::make_shared<platform::NoAccessibilityBus>();
}

std::shared_ptr<platform::Desktop> GnomeSessionEnvironment::makeDesktop(std::optional<std::uint32_t> displayID) {
    // Without a display the request is for the user's own desktop, which is GNOME's; only a
    // display unknown here goes to separate_.
    if (displayID && !monitor(*displayID)) return separate_->makeDesktop(displayID);
    std::string error;
    return platform::makeGnomeDesktop(bus(error), [](std::string_view line) { log(line); });
}

// The monitor's own pixels, as its input and focus take them; windows are
// never moved there (Wayland lets no one).
std::optional<platform::DesktopRect> GnomeSessionEnvironment::displayBounds(std::uint32_t displayID) {
    const auto shown = monitor(displayID);
    if (!shown) return separate_->displayBounds(displayID);
    // The corner is 0,0 wherever the monitor lies in the desktop's layout, the same frame
    // makeInjector() uses, so points from one fit the other.
    return platform::DesktopRect{0, 0, static_cast<double>(shown->pixelWidth()), static_cast<double>(shown->pixelHeight())};
}

}  // namespace vorlane
