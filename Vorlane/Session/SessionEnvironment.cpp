#include "Vorlane/Session/SessionEnvironment.hpp"

#include "Platform/Display/DisplayRegistry.hpp"
#include "Platform/Input/Events.hpp"
#include "Platform/System/SessionBus.hpp"
#include "Vorlane/Screen/DisplayAgent.hpp"
#include "Vorlane/Screen/ScreenCapturer.hpp"
#include "Vorlane/Screen/VirtualDisplay.hpp"
#include "Vorlane/Screen/WarmDisplay.hpp"
#include "Vorlane/Server/Log.hpp"
#include "Vorlane/main/HostOptions.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

namespace vorlane {

namespace {

class AgentDisplay final : public SessionDisplay {
public:
    explicit AgentDisplay(std::unique_ptr<DisplayAgent> agent) : agent_(std::move(agent)) {}
    std::uint32_t displayID() const override { return agent_->displayID(); }
    std::optional<std::uint32_t> currentDisplayID() const override { return agent_->currentDisplayID(); }
    std::optional<std::uint32_t> findAgain() const override {
        if (auto found = agent_->currentDisplayID()) return found;
        return platform::DisplayRegistry::find(VirtualDisplay::vendorID, agent_->serial());
    }
    bool isHiDPI() const override { return agent_->isHiDPI(); }
    bool resize(int pixelWidth, int pixelHeight, int fps, int scale) override {
        return agent_->resize(pixelWidth, pixelHeight, fps, scale);
    }
    bool stop() override { return agent_->stop(); }

private:
    std::unique_ptr<DisplayAgent> agent_;
};

// The session's steps start and stop it on the task threads while the
// pointer room switches its cursor from a queue of its own. One lock orders
// them; a start polls for its display for up to five seconds under it, so the
// cursor switch never waits for the lock: it leaves its wish, and whoever
// holds the lock applies the newest wish once it lets go.
class ScreenCapture final : public SessionCapture {
public:
    void setHandlers(FrameHandler onFrame, StopHandler onStop, bool wantsAudio) override {
        std::lock_guard guard(captureLock_);
        capturer_.onFrame = std::move(onFrame);
        capturer_.onStop = std::move(onStop);
        capturer_.wantsAudio = wantsAudio;
    }
    void start(std::uint32_t displayID, int pixelWidth, int pixelHeight, int fps) override {
        {
            std::lock_guard guard(captureLock_);
            // The stream starts with the newest wish.
            if (cursorWishWaits_.exchange(false)) capturer_.setShowsCursor(showsCursorWanted_.load());
            capturer_.start(displayID, pixelWidth, pixelHeight, fps);
        }
        applyCursorWish();
    }
    void stop() override {
        {
            std::lock_guard guard(captureLock_);
            capturer_.stop();
        }
        applyCursorWish();
    }
    void setShowsCursor(bool shows) override {
        showsCursorWanted_ = shows;
        cursorWishWaits_ = true;
        applyCursorWish();
    }

private:
    // Applies a waiting wish unless another holds the lock, who then applies
    // it after letting go (it looks again once it has).
    void applyCursorWish() {
        while (cursorWishWaits_.load()) {
            std::unique_lock guard(captureLock_, std::try_to_lock);
            if (!guard) return;
            if (cursorWishWaits_.exchange(false)) capturer_.setShowsCursor(showsCursorWanted_.load());
        }
    }

    // Guards capturer_.
    std::mutex captureLock_;
    ScreenCapturer capturer_;
    // The newest cursor wish, and whether it waits to be applied.
    std::atomic<bool> showsCursorWanted_{true};
    std::atomic<bool> cursorWishWaits_{false};
};

}  // namespace

std::shared_ptr<SessionDisplay> LinuxSessionEnvironment::makeDisplay(const std::string& name, int pixelWidth,
                                                                     int pixelHeight, int fps, int scale) {
    // The display's desktop and its apps describe themselves on the
    // accessibility bus, which is found through the session bus.
    std::string note;
    if (!platform::SessionBus::ensure(note) || !note.empty()) log("virtual display: " + note);
    const WarmDisplay::Shape shape{name, pixelWidth, pixelHeight, fps, scale};
    auto agent = warm_ ? warm_->take(shape) : nullptr;
    if (!agent) agent = DisplayAgent::make(name, pixelWidth, pixelHeight, fps, scale);
    if (!agent) return nullptr;
    // The next session of this shape (most often this client coming back)
    // finds its display and desktop ready.
    if (warm_) warm_->prepare(shape);
    return std::make_shared<AgentDisplay>(std::move(agent));
}

// A display is made ahead only after the session that asked for one has had
// its first pictures.
constexpr double warmDisplayPause = 3;

LinuxSessionEnvironment::LinuxSessionEnvironment(platform::Dispatcher& dispatcher, SoundParts sound, bool keepDisplayReady,
                                                 platform::Defaults* remembersShape)
    : dispatcher_(dispatcher), sound_(std::move(sound)) {
    if (keepDisplayReady)
        warm_ = std::make_unique<WarmDisplay>(dispatcher_.taskPool(), DisplayAgent::Settings{}, warmDisplayPause,
                                              remembersShape);
}

LinuxSessionEnvironment::~LinuxSessionEnvironment() = default;

void LinuxSessionEnvironment::prepareRememberedDisplay() {
    if (warm_) warm_->prepareRemembered();
}

bool LinuxSessionEnvironment::holdsDisplayFor(const std::string& name, int pixelWidth, int pixelHeight, int scale) const {
    return warm_ && warm_->holds({name, pixelWidth, pixelHeight, 60, scale});
}

std::unique_ptr<SessionCapture> LinuxSessionEnvironment::makeCapture() { return std::make_unique<ScreenCapture>(); }

std::shared_ptr<HEVCEncoder> LinuxSessionEnvironment::makeEncoder(int width, int height, int fps, int bitrateKbps) {
    return HEVCEncoder::make(dispatcher_, width, height, fps, bitrateKbps, false);
}

std::shared_ptr<InputInjector> LinuxSessionEnvironment::makeInjector(std::uint32_t displayID) {
    const auto shown = platform::DisplayRegistry::describe(displayID);
    if (!shown || shown->xDisplay.empty()) {
        log("input: the virtual display has no X server; the client's input is ignored");
        return nullptr;
    }
    // The injector works in the displays' global points; the display's X
    // server takes its own pixels. Both asked afresh, so a move or a resize
    // is followed.
    const std::uint32_t id = shown->id;
    auto frame = [id] { return platform::DisplayRegistry::bounds(id); };
    auto placement = [id]() -> std::optional<ArrangedEventSink::Placement> {
        const auto now = platform::DisplayRegistry::describe(id);
        if (!now) return std::nullopt;
        return ArrangedEventSink::Placement{platform::DisplayRegistry::bounds(*now), static_cast<double>(now->pixelWidth),
                                            static_cast<double>(now->pixelHeight)};
    };
    auto made = InputInjector::onXDisplay(shown->xDisplay, frame, dispatcher_.main(), dispatcher_.clock(), shown->authFile,
                                          placement);
    if (!made) log("input: could not reach the virtual display's X server " + shown->xDisplay + "; the client's input is ignored");
    else log("input: the client's input goes to X display " + shown->xDisplay);
    return made;
}

std::shared_ptr<InputInjector> LinuxSessionEnvironment::makeInjectorOnUserDisplay() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) {
        log("input: no $DISPLAY; the client's input is ignored");
        return nullptr;
    }
    const auto probe = platform::XTestEventSink::open(name, [](std::string_view) {});
    if (!probe) {
        log(std::string("input: could not reach the X display ") + name + "; the client's input is ignored");
        return nullptr;
    }
    const platform::Rect bounds = probe->rootBounds();
    auto made = InputInjector::onXDisplay(name, [bounds] { return std::optional<platform::Rect>(bounds); },
                                          dispatcher_.main(), dispatcher_.clock());
    if (!made) log(std::string("input: could not reach the X display ") + name + "; the client's input is ignored");
    else log(std::string("input: the client's input goes to X display ") + name);
    return made;
}

std::unique_ptr<platform::KeyboardSource> LinuxSessionEnvironment::keyboardSource(std::uint32_t displayID) {
    const auto shown = platform::DisplayRegistry::describe(displayID);
    if (!shown || shown->xDisplay.empty()) return nullptr;
    return platform::X11KeyboardSource::open(shown->xDisplay, shown->authFile);
}

std::shared_ptr<platform::AccessibilityBus> LinuxSessionEnvironment::makeAccessibility(
    std::optional<std::uint32_t> displayID) {
    std::string name, authFile;
    if (displayID) {
        if (const auto shown = platform::DisplayRegistry::describe(*displayID)) {
            name = shown->xDisplay;
            authFile = shown->authFile;
        }
    } else if (const char* user = std::getenv("DISPLAY")) {
        name = user;
    }
    if (auto bus = platform::openAccessibilityBus(name, authFile)) return bus;
    log("menu: the accessibility bus cannot be reached; the front app's menus, the focus and the caret are not followed");
    return std::make_shared<platform::NoAccessibilityBus>();
}

// The X server behind a listed display, or $DISPLAY.
std::shared_ptr<platform::Desktop> LinuxSessionEnvironment::makeDesktop(std::optional<std::uint32_t> displayID) {
    if (!displayID) {
        const char* display = std::getenv("DISPLAY");
        const char* authority = std::getenv("XAUTHORITY");
        if (!display || !*display) return nullptr;
        return platform::Desktop::openX11(display, authority ? authority : "", false);
    }
    const auto shown = platform::DisplayRegistry::describe(*displayID);
    if (!shown || shown->xDisplay.empty()) return nullptr;
    return platform::Desktop::openX11(shown->xDisplay, shown->authFile);
}

std::optional<platform::DesktopRect> LinuxSessionEnvironment::displayBounds(std::uint32_t displayID) {
    // The desktop hands window frames in the registry's points.
    const auto bounds = platform::DisplayRegistry::bounds(displayID);
    if (!bounds) return std::nullopt;
    return platform::DesktopRect{bounds->x, bounds->y, bounds->width, bounds->height};
}

// The session reads the menus through the accessibility bus of its display
// (makeAccessibility), display by display.
std::shared_ptr<MenuReader> LinuxSessionEnvironment::makeMenuReader() { return nullptr; }

std::shared_ptr<platform::Pasteboard> LinuxSessionEnvironment::makePasteboard(std::optional<std::uint32_t> displayID,
                                                                              const std::optional<std::string>& selection) {
    std::string xDisplay, authFile;
    if (displayID) {
        const auto shown = platform::DisplayRegistry::describe(*displayID);
        if (!shown || shown->xDisplay.empty()) return nullptr;
        xDisplay = shown->xDisplay;
        authFile = shown->authFile;
    } else {
        // Keyboard use: the user's own display, reached as the user's apps
        // reach it; the test pattern (and a host without one) keeps a board
        // in memory.
        const char* user = std::getenv("DISPLAY");
        if (HostOptions::testPattern || !user || !*user) return platform::MemoryPasteboard::named(selection.value_or("general"));
        xDisplay = user;
    }
    std::shared_ptr<platform::Pasteboard> board =
        platform::X11Pasteboard::open(xDisplay, selection.value_or("CLIPBOARD"), authFile);
    if (!board) log("clipboard: the clipboard of X display " + xDisplay + " cannot be reached");
    return board;
}

std::shared_ptr<platform::CursorSource> LinuxSessionEnvironment::cursorSource(std::uint32_t displayID) {
    const auto shown = platform::DisplayRegistry::describe(displayID);
    if (!shown || shown->xDisplay.empty()) return nullptr;
    return platform::XFixesCursorSource::open(shown->xDisplay, shown->authFile, std::max(shown->backingScale, 1));
}

std::shared_ptr<platform::MenuBarReader> LinuxSessionEnvironment::menuBarReader() {
    return std::make_shared<platform::X11MenuBarReader>();
}

}  // namespace vorlane
