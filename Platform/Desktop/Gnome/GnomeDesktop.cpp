#include "Platform/Desktop/Gnome/GnomeDesktop.hpp"

#include "Platform/Desktop/Accessibility.hpp"
#include "Platform/Desktop/EntryApps.hpp"
#include "Platform/Desktop/Gnome/GnomeBus.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace platform {

namespace {

using namespace std::chrono_literals;

// Each question to an app on the bus waits at most this long.
constexpr double busTimeout = 1.0;
// A window's number: its owner's process and its place in the owner's list.
constexpr int windowIndexBits = 10;
// A choice starts an app once, however often it is asked meanwhile to come
// forward.
constexpr auto startsApart = 2s;
// How often the app in front is looked at for the front-app notes.
constexpr auto frontPoll = 500ms;

// The shell itself serves the bus too; it is no app to switch to.
bool isShell(const AccessibleAppWindows& app) { return app.name == "gnome-shell" || app.name == "mutter"; }

std::uint32_t windowNumber(std::int32_t pid, std::size_t index) {
    return static_cast<std::uint32_t>(pid) << windowIndexBits | static_cast<std::uint32_t>(index);
}

class FrontWatch final : public Desktop::Subscription {
public:
    FrontWatch(std::function<std::optional<pid_t>()> front, std::function<void()> changed)
        : thread_([this, front = std::move(front), changed = std::move(changed)] {
              std::optional<pid_t> last = front();
              std::unique_lock guard(lock_);
              while (!stopping_) {
                  if (wake_.wait_for(guard, frontPoll, [this] { return stopping_; })) break;
                  guard.unlock();
                  const auto now = front();
                  if (now != last) {
                      last = now;
                      changed();
                  }
                  guard.lock();
              }
          }) {}
    ~FrontWatch() override {
        {
            std::lock_guard guard(lock_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    std::mutex lock_;  // guards stopping_
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

class GnomeDesktop final : public Desktop, public std::enable_shared_from_this<GnomeDesktop> {
public:
    GnomeDesktop(std::shared_ptr<GnomeBus> bus, DesktopLog log) : bus_(std::move(bus)), log_(std::move(log)) {}

    std::vector<RunningApp> runningApps() override {
        const auto entries = DesktopEntries::all();
        std::vector<RunningApp> apps;
        for (const auto& app : withWindows())
            apps.push_back(entry_apps::describe(app.processID, app.name, app.name, entries));
        return apps;
    }

    std::optional<pid_t> frontmostPid() override {
        for (const auto& app : withWindows())
            for (const auto& window : app.windows)
                if (window.active) return app.processID;
        return std::nullopt;
    }

    std::vector<InstalledApp> installedApps() override { return entry_apps::installed(); }
    std::optional<Bytes> appIcon(const std::string& bundleID, int side) override {
        return entry_apps::icon(bundleID, side);
    }

    bool activate(pid_t pid) override {
        const auto running = runningApps();
        const auto app = std::find_if(running.begin(), running.end(), [&](const RunningApp& a) { return a.pid == pid; });
        if (app == running.end() || app->bundleID.empty()) return false;
        {
            std::lock_guard guard(startsLock_);
            const auto now = std::chrono::steady_clock::now();
            if (const auto last = started_.find(app->bundleID);
                last != started_.end() && now - last->second < startsApart)
                return true;
            started_[app->bundleID] = now;
        }
        return entry_apps::start(app->bundleID, {}).has_value();
    }

    bool isActive(pid_t pid) override { return frontmostPid() == pid; }

    std::optional<std::string> open(const std::string& bundleID) override {
        {
            std::lock_guard guard(startsLock_);
            started_[bundleID] = std::chrono::steady_clock::now();
        }
        return entry_apps::start(bundleID, {});
    }

    // Front to back as far as it is known: the active window first.
    std::vector<WindowInfo> windowList() override {
        const auto entries = DesktopEntries::all();
        std::vector<WindowInfo> list;
        for (const auto& app : withWindows()) {
            const auto owner = entry_apps::describe(app.processID, app.name, app.name, entries);
            for (std::size_t i = 0; i < app.windows.size() && i < (1u << windowIndexBits); ++i) {
                const auto& window = app.windows[i];
                WindowInfo info;
                info.number = windowNumber(app.processID, i);
                info.layer = 0;
                info.ownerPid = app.processID;
                info.ownerName = owner.localizedName;
                info.name = window.title;
                // Where it lies is not known, only its size.
                info.bounds = DesktopRect{0, 0, window.width, window.height};
                if (window.active) list.insert(list.begin(), std::move(info));
                else list.push_back(std::move(info));
            }
        }
        return list;
    }

    std::vector<WindowElement> windowsOf(pid_t pid) override {
        std::vector<WindowElement> elements;
        for (const auto& app : withWindows())
            if (app.processID == pid)
                for (std::size_t i = 0; i < app.windows.size() && i < (1u << windowIndexBits); ++i)
                    elements.push_back(
                        {windowNumber(pid, i), DesktopRect{0, 0, app.windows[i].width, app.windows[i].height}});
        return elements;
    }
    // Wayland lets no other program place, size or raise a window.
    bool setPosition(std::uint32_t, double, double) override { return false; }
    bool setSize(std::uint32_t, double, double) override { return false; }
    bool raise(std::uint32_t) override { return false; }
    bool makeMain(std::uint32_t) override { return false; }
    // Its app comes forward through activate.
    bool setFrontmost(pid_t) override { return false; }

    bool canCaptureScreen() override {
        std::call_once(previewsChecked_, [this] { checkPreviews(); });
        return false;
    }
    std::optional<std::vector<ShareableWindow>> shareableWindows() override { return std::nullopt; }
    std::optional<BgraImage> captureWindow(std::uint32_t, int, int) override { return std::nullopt; }

    std::unique_ptr<Subscription> onActivation(std::function<void()> changed) override {
        // The watch may outlive the desktop's other holders.
        std::weak_ptr<GnomeDesktop> weak = weak_from_this();
        return std::make_unique<FrontWatch>(
            [weak]() -> std::optional<pid_t> {
                if (auto self = weak.lock()) return self->frontmostPid();
                return std::nullopt;
            },
            std::move(changed));
    }

private:
    std::vector<AccessibleAppWindows> withWindows() {
        auto apps = accessibleApps(busTimeout);
        std::erase_if(apps, [](const AccessibleAppWindows& app) { return app.windows.empty() || isShell(app); });
        return apps;
    }

    // A single window is recorded by the shell's number for it, which its
    // introspection gives only to the callers it allows. Said once a
    // process.
    void checkPreviews() {
        std::string error = "no session bus";
        if (bus_) {
            const auto reply = bus_->callAndWait(
                {"org.gnome.Shell.Introspect", "/org/gnome/Shell/Introspect", "org.gnome.Shell.Introspect", "GetWindows", {}},
                1000ms, error);
            if (reply) error = "it answers, but this host takes no pictures of single windows from it yet";
        }
        static std::once_flag said;
        std::call_once(said, [&] {
            if (log_)
                log_("windows: the GNOME desktop gives no pictures of single windows here (the shell's window list: " +
                     error + "); window lists go without previews");
        });
    }

    std::shared_ptr<GnomeBus> bus_;
    DesktopLog log_;
    std::mutex startsLock_;  // guards started_
    std::map<std::string, std::chrono::steady_clock::time_point> started_;
    std::once_flag previewsChecked_;
};

}  // namespace

std::shared_ptr<Desktop> makeGnomeDesktop(std::shared_ptr<GnomeBus> bus, DesktopLog log) {
    return std::make_shared<GnomeDesktop>(std::move(bus), std::move(log));
}

}  // namespace platform
