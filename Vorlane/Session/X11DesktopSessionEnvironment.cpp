#include "Vorlane/Session/X11DesktopSessionEnvironment.hpp"

#include "Platform/Display/DisplayRegistry.hpp"
#include "Vorlane/Screen/VirtualDisplay.hpp"
#include "Vorlane/Server/Log.hpp"

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <random>
#include <unistd.h>

namespace vorlane {
namespace {

// Display IDs of monitors count from here, apart from the displays that have
// an X server of their own (100 + the server's number) and simulated ones.
constexpr std::uint32_t monitorBase = 20000;

std::string areaText(const platform::ScreenArea& area) {
    return std::to_string(area.width) + "x" + std::to_string(area.height) + "+" + std::to_string(area.x) + "+" +
           std::to_string(area.y);
}

bool isMonitor(const platform::DisplayDescription& shown) { return shown.areaWidth > 0 && !shown.xDisplay.empty(); }

// One monitor of the user's screen, listed in the display registry for as
// long as it lives. The screen's pixels are its points: one X screen has one
// scale, the user's.
class MonitorDisplay final : public SessionDisplay, public std::enable_shared_from_this<MonitorDisplay> {
public:
    MonitorDisplay(std::shared_ptr<platform::RandrMonitors> monitors, std::unique_ptr<platform::DisplayRegistry::Entry> entry,
                   std::string monitorName, platform::DisplayDescription description)
        : monitors_(std::move(monitors)), monitorName_(std::move(monitorName)), id_(entry->id()),
          entry_(std::move(entry)), description_(std::move(description)) {}
    ~MonitorDisplay() override { stop(); }

    // Publishes the display and lets the arrangement move it.
    bool begin() {
        std::lock_guard guard(stateLock_);
        if (!entry_->publish(description_)) return false;
        platform::DisplayRegistry::setOrigin(id_, description_.areaX, description_.areaY);
        std::weak_ptr<MonitorDisplay> self = weak_from_this();
        entry_->setMover([self](double x, double y) {
            const auto display = self.lock();
            return display && display->moveTo(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
        });
        return true;
    }

    std::uint32_t displayID() const override { return id_; }
    std::optional<std::uint32_t> currentDisplayID() const override {
        std::lock_guard guard(stateLock_);
        if (!entry_) return std::nullopt;
        return id_;
    }
    std::optional<std::uint32_t> findAgain() const override { return currentDisplayID(); }
    bool isHiDPI() const override { return false; }

    bool resize(int pixelWidth, int pixelHeight, int fps, int) override {
        std::lock_guard guard(stateLock_);
        if (!entry_) return false;
        const platform::ScreenArea area{description_.areaX, description_.areaY, static_cast<int>(makeEven(pixelWidth)),
                                        static_cast<int>(makeEven(pixelHeight))};
        if (!monitors_->place(monitorName_, area)) return false;
        description_.refreshRate = fps;
        return publishLocked(area);
    }

    bool stop() override {
        std::lock_guard guard(stateLock_);
        if (!entry_) return true;
        entry_.reset();
        monitors_->remove(monitorName_);
        log("X11 desktop: monitor " + monitorName_ + " taken away");
        return true;
    }

private:
    bool moveTo(int x, int y) {
        std::lock_guard guard(stateLock_);
        if (!entry_) return false;
        const platform::ScreenArea area{x, y, description_.areaWidth, description_.areaHeight};
        return monitors_->place(monitorName_, area) && publishLocked(area);
    }

    bool publishLocked(const platform::ScreenArea& area) {
        auto& d = description_;
        d.areaX = area.x;
        d.areaY = area.y;
        d.areaWidth = d.pixelWidth = d.pointWidth = area.width;
        d.areaHeight = d.pixelHeight = d.pointHeight = area.height;
        return entry_->publish(d);
    }

    const std::shared_ptr<platform::RandrMonitors> monitors_;
    const std::string monitorName_;
    const std::uint32_t id_;
    mutable std::mutex stateLock_;  // guards entry_ and description_, and orders the monitor's changes
    std::unique_ptr<platform::DisplayRegistry::Entry> entry_;
    platform::DisplayDescription description_;
};

std::uint32_t drawSerial() {
    std::random_device device;
    std::uniform_int_distribution<std::uint32_t> pick(1, 0xFFFFFFFFu);
    return pick(device);
}

}  // namespace

X11DesktopSessionEnvironment::X11DesktopSessionEnvironment(platform::Dispatcher& dispatcher, SoundParts sound,
                                                           std::shared_ptr<platform::RandrMonitors> monitors)
    : dispatcher_(dispatcher), separate_(dispatcher, std::move(sound)), monitors_(std::move(monitors)) {}

std::shared_ptr<SessionDisplay> X11DesktopSessionEnvironment::makeDisplay(const std::string& name, int pixelWidth,
                                                                          int pixelHeight, int fps, int scale) {
    const auto separate = [&](const std::string& why) {
        log("X11 desktop: " + why + "; this session gets a separate display");
        return separate_.makeDisplay(name, pixelWidth, pixelHeight, fps, scale);
    };
    auto entry = platform::DisplayRegistry::claimFree(monitorBase);
    if (!entry) return separate("no display number is free");
    const std::string monitorName = platform::RandrMonitors::monitorName(entry->id());
    std::string reason;
    const auto area = monitors_->add(monitorName, static_cast<int>(makeEven(pixelWidth)),
                                     static_cast<int>(makeEven(pixelHeight)), reason);
    if (!area) return separate(reason);

    platform::DisplayDescription d;
    d.vendor = VirtualDisplay::vendorID;
    d.product = VirtualDisplay::productID;
    d.serial = drawSerial();
    d.name = name;
    d.pixelWidth = d.pointWidth = d.areaWidth = area->width;
    d.pixelHeight = d.pointHeight = d.areaHeight = area->height;
    d.areaX = area->x;
    d.areaY = area->y;
    d.refreshRate = fps;
    d.backingScale = 1;
    d.xDisplay = monitors_->displayName();
        d.owner = getpid();
    auto display = std::make_shared<MonitorDisplay>(monitors_, std::move(entry), monitorName, d);
    if (!display->begin()) {
        display->stop();
        return separate("the display could not be listed");
    }
    log("X11 desktop: " + name + " is monitor " + monitorName + " of X display " + d.xDisplay + " at " +
        areaText(*area));
    return display;
}

std::shared_ptr<InputInjector> X11DesktopSessionEnvironment::makeInjector(std::uint32_t displayID) {
    const auto shown = platform::DisplayRegistry::describe(displayID);
    if (!shown || !isMonitor(*shown)) return separate_.makeInjector(displayID);
    // The injector works in the registry's points; XTest takes the root
    // window's pixels, where the monitor lies at its offset. Both asked
    // afresh, so a move or a resize is followed.
    const std::uint32_t id = shown->id;
    auto frame = [id] { return platform::DisplayRegistry::bounds(id); };
    auto placement = [id]() -> std::optional<ArrangedEventSink::Placement> {
        const auto now = platform::DisplayRegistry::describe(id);
        if (!now || now->areaWidth <= 0 || now->areaHeight <= 0) return std::nullopt;
        platform::Rect bounds = platform::DisplayRegistry::bounds(*now);
        bounds.x -= now->areaX * bounds.width / now->areaWidth;
        bounds.y -= now->areaY * bounds.height / now->areaHeight;
        return ArrangedEventSink::Placement{bounds, static_cast<double>(now->areaWidth),
                                            static_cast<double>(now->areaHeight)};
    };
    auto made = InputInjector::onXDisplay(shown->xDisplay, frame, dispatcher_.main(),
                                          dispatcher_.clock(), shown->authFile, placement);
    if (!made) log("input: could not reach the X display " + shown->xDisplay + "; the client's input is ignored");
    else log("input: the client's input goes to monitor " + std::to_string(id) + " of X display " + shown->xDisplay);
    return made;
}

std::shared_ptr<platform::Desktop> X11DesktopSessionEnvironment::makeDesktop(std::optional<std::uint32_t> displayID) {
    const auto shown = displayID ? platform::DisplayRegistry::describe(*displayID) : std::nullopt;
    if (!shown || !isMonitor(*shown)) return separate_.makeDesktop(displayID);
    // The user's own desktop: its compositor, if any, keeps the windows' pictures.
    return platform::Desktop::openX11(shown->xDisplay, shown->authFile, false);
}

std::optional<platform::DesktopRect> X11DesktopSessionEnvironment::displayBounds(std::uint32_t displayID) {
    const auto shown = platform::DisplayRegistry::describe(displayID);
    if (!shown || !isMonitor(*shown)) return separate_.displayBounds(displayID);
    // Window frames are in the root window's pixels, where the monitor lies.
    return platform::DesktopRect{static_cast<double>(shown->areaX), static_cast<double>(shown->areaY),
                                 static_cast<double>(shown->areaWidth), static_cast<double>(shown->areaHeight)};
}

std::unique_ptr<SessionEnvironment> makeX11DesktopEnvironment(platform::Dispatcher& dispatcher,
                                                              SessionEnvironment::SoundParts sound,
                                                              std::string& reason, std::string displayName,
                                                              std::filesystem::path recordFolder) {
    if (displayName.empty()) {
        const char* user = std::getenv("DISPLAY");
        if (!user || !*user) {
            reason = "no $DISPLAY";
            return nullptr;
        }
        displayName = user;
    }
    if (recordFolder.empty()) recordFolder = platform::DisplayRegistry::directory();
    // The user's display takes the user's own authority ($XAUTHORITY).
    std::string note;
    auto monitors = platform::RandrMonitors::open(displayName, {}, recordFolder, reason, note);
    if (!note.empty()) log("X11 desktop: " + note);
    if (!monitors) return nullptr;
    return std::make_unique<X11DesktopSessionEnvironment>(dispatcher, std::move(sound), std::move(monitors));
}

}  // namespace vorlane
