#include "Platform/Desktop/SimulatedDesktop.hpp"


#include <algorithm>
#include <cmath>

namespace platform {
namespace {

std::string number(double value) {
    const double rounded = std::round(value);
    return rounded == value ? std::to_string(static_cast<long long>(value)) : std::to_string(value);
}

}  // namespace

class SimulatedDesktop::Listener final : public Desktop::Subscription {
public:
    Listener(SimulatedDesktop& desktop, int key) : desktop_(desktop), key_(key) {}
    ~Listener() override {
        std::lock_guard guard(desktop_.lock_);
        desktop_.listeners_.erase(key_);
    }

private:
    SimulatedDesktop& desktop_;
    int key_;
};

void SimulatedDesktop::record(std::string request) { requests_.push_back(std::move(request)); }

std::vector<std::string> SimulatedDesktop::requests() const {
    std::lock_guard guard(lock_);
    return requests_;
}

void SimulatedDesktop::setRunningApps(std::vector<RunningApp> apps) {
    std::lock_guard guard(lock_);
    running_ = std::move(apps);
}

void SimulatedDesktop::setInstalledApps(std::vector<InstalledApp> apps) {
    std::lock_guard guard(lock_);
    installed_ = std::move(apps);
}

void SimulatedDesktop::setIcon(const std::string& bundleID, Bytes png) {
    std::lock_guard guard(lock_);
    icons_[bundleID] = std::move(png);
}

void SimulatedDesktop::setWindows(std::vector<Window> windows) {
    std::lock_guard guard(lock_);
    windows_ = std::move(windows);
}

void SimulatedDesktop::setFrontmost(std::optional<pid_t> pid) {
    std::lock_guard guard(lock_);
    front_ = pid;
}

void SimulatedDesktop::setCapturePermission(bool granted) {
    std::lock_guard guard(lock_);
    capture_ = granted;
}

void SimulatedDesktop::setShareableFails(bool fails) {
    std::lock_guard guard(lock_);
    shareableFails_ = fails;
}

void SimulatedDesktop::setStartsAs(const std::string& bundleID, RunningApp app) {
    std::lock_guard guard(lock_);
    startsAs_[bundleID] = std::move(app);
}

void SimulatedDesktop::activateWindowOf(pid_t pid) {
    std::vector<std::function<void()>> toCall;
    {
        std::lock_guard guard(lock_);
        front_ = pid;
        for (const auto& [key, listener] : listeners_) toCall.push_back(listener);
    }
    for (const auto& call : toCall) call();
}

std::vector<RunningApp> SimulatedDesktop::runningApps() {
    std::lock_guard guard(lock_);
    return running_;
}

std::optional<pid_t> SimulatedDesktop::frontmostPid() {
    std::lock_guard guard(lock_);
    return front_;
}

std::vector<InstalledApp> SimulatedDesktop::installedApps() {
    std::lock_guard guard(lock_);
    return installed_;
}

std::optional<Bytes> SimulatedDesktop::appIcon(const std::string& bundleID, int side) {
    std::lock_guard guard(lock_);
    const auto found = icons_.find(bundleID);
    if (found == icons_.end() || side < 1) return std::nullopt;
    return found->second;
}

bool SimulatedDesktop::activate(pid_t pid) {
    std::lock_guard guard(lock_);
    record("activate " + std::to_string(pid));
    if (std::none_of(running_.begin(), running_.end(), [&](const RunningApp& a) { return a.pid == pid; })) return false;
    front_ = pid;
    return true;
}

bool SimulatedDesktop::isActive(pid_t pid) {
    std::lock_guard guard(lock_);
    return front_ == pid;
}

std::optional<std::string> SimulatedDesktop::open(const std::string& bundleID) {
    std::lock_guard guard(lock_);
    record("open " + bundleID);
    const auto installed =
        std::find_if(installed_.begin(), installed_.end(), [&](const InstalledApp& a) { return a.bundleID == bundleID; });
    if (installed == installed_.end()) return std::nullopt;
    if (const auto starts = startsAs_.find(bundleID); starts != startsAs_.end()) {
        running_.push_back(starts->second);
        front_ = starts->second.pid;
    }
    return bundleID.ends_with(".desktop") ? bundleID.substr(0, bundleID.size() - 8) : bundleID;
}

std::vector<WindowInfo> SimulatedDesktop::windowList() {
    std::lock_guard guard(lock_);
    std::vector<WindowInfo> list;
    for (const auto& w : windows_) list.push_back(w.info);
    return list;
}

std::vector<Desktop::WindowElement> SimulatedDesktop::windowsOf(pid_t pid) {
    std::lock_guard guard(lock_);
    std::vector<WindowElement> elements;
    for (const auto& w : windows_)
        if (w.info.ownerPid == pid && w.info.number) elements.push_back({*w.info.number, w.elementFrame});
    return elements;
}

bool SimulatedDesktop::setPosition(std::uint32_t handle, double x, double y) {
    std::lock_guard guard(lock_);
    record("position " + std::to_string(handle) + " " + number(x) + " " + number(y));
    for (auto& w : windows_)
        if (w.info.number == handle && w.elementFrame) w.elementFrame->x = x, w.elementFrame->y = y;
    return true;
}

bool SimulatedDesktop::setSize(std::uint32_t handle, double width, double height) {
    std::lock_guard guard(lock_);
    record("size " + std::to_string(handle) + " " + number(width) + " " + number(height));
    for (auto& w : windows_)
        if (w.info.number == handle && w.elementFrame) w.elementFrame->width = width, w.elementFrame->height = height;
    return true;
}

bool SimulatedDesktop::raise(std::uint32_t handle) {
    std::lock_guard guard(lock_);
    record("raise " + std::to_string(handle));
    return true;
}

bool SimulatedDesktop::makeMain(std::uint32_t handle) {
    std::lock_guard guard(lock_);
    record("main " + std::to_string(handle));
    return true;
}

bool SimulatedDesktop::setFrontmost(pid_t pid) {
    std::lock_guard guard(lock_);
    record("frontmost " + std::to_string(pid));
    front_ = pid;
    return true;
}

bool SimulatedDesktop::canCaptureScreen() {
    std::lock_guard guard(lock_);
    return capture_;
}

std::optional<std::vector<Desktop::ShareableWindow>> SimulatedDesktop::shareableWindows() {
    std::lock_guard guard(lock_);
    if (shareableFails_) return std::nullopt;
    std::vector<ShareableWindow> list;
    for (const auto& w : windows_)
        if (w.info.number && w.info.bounds) list.push_back({*w.info.number, *w.info.bounds});
    return list;
}

std::optional<BgraImage> SimulatedDesktop::captureWindow(std::uint32_t number, int width, int height) {
    std::lock_guard guard(lock_);
    const auto found =
        std::find_if(windows_.begin(), windows_.end(), [&](const Window& w) { return w.info.number == number; });
    if (found == windows_.end() || !found->capturable || width < 1 || height < 1) return std::nullopt;
    // Each window's picture is one colour made from its number.
    BgraImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i] = static_cast<std::uint8_t>(number * 40);
        image.pixels[i + 1] = static_cast<std::uint8_t>(number * 90);
        image.pixels[i + 2] = static_cast<std::uint8_t>(number * 150);
        image.pixels[i + 3] = 255;
    }
    return image;
}

std::unique_ptr<Desktop::Subscription> SimulatedDesktop::onActivation(std::function<void()> changed) {
    std::lock_guard guard(lock_);
    const int key = nextListener_++;
    listeners_[key] = std::move(changed);
    return std::make_unique<Listener>(*this, key);
}

}  // namespace platform
