#pragma once

// A desktop in memory: the apps, windows and pictures a test sets up, and a
// record of every request made of it. Activations and starts change the
// state the way a window manager would (the app comes to the front).

#include "Platform/Desktop/Desktop.hpp"

#include <map>
#include <mutex>

namespace platform {

class SimulatedDesktop final : public Desktop {
public:
    struct Window {
        WindowInfo info;
        // The element that moves and raises it; none: the owner shares no element.
        std::optional<DesktopRect> elementFrame;
        bool capturable = true;
    };

    // What was asked of the desktop, in order: "activate 12", "open id",
    // "position 7 10 20", "size 7 300 200", "raise 7", "main 7", "frontmost 12".
    std::vector<std::string> requests() const;

    // --- set-up ---
    void setRunningApps(std::vector<RunningApp> apps);
    void setInstalledApps(std::vector<InstalledApp> apps);
    void setIcon(const std::string& bundleID, Bytes png);
    // Front to back.
    void setWindows(std::vector<Window> windows);
    void setFrontmost(std::optional<pid_t> pid);
    void setCapturePermission(bool granted);
    void setShareableFails(bool fails);
    // A running app the next open() of this ID starts (it comes to the front).
    void setStartsAs(const std::string& bundleID, RunningApp app);
    // Another window comes to the front: subscribers hear of it.
    void activateWindowOf(pid_t pid);

    // --- Desktop ---
    std::vector<RunningApp> runningApps() override;
    std::optional<pid_t> frontmostPid() override;
    std::vector<InstalledApp> installedApps() override;
    std::optional<Bytes> appIcon(const std::string& bundleID, int side) override;
    bool activate(pid_t pid) override;
    bool isActive(pid_t pid) override;
    std::optional<std::string> open(const std::string& bundleID) override;
    std::vector<WindowInfo> windowList() override;
    std::vector<WindowElement> windowsOf(pid_t pid) override;
    bool setPosition(std::uint32_t handle, double x, double y) override;
    bool setSize(std::uint32_t handle, double width, double height) override;
    bool raise(std::uint32_t handle) override;
    bool makeMain(std::uint32_t handle) override;
    bool setFrontmost(pid_t pid) override;
    bool canCaptureScreen() override;
    std::optional<std::vector<ShareableWindow>> shareableWindows() override;
    std::optional<BgraImage> captureWindow(std::uint32_t number, int width, int height) override;
    std::unique_ptr<Subscription> onActivation(std::function<void()> changed) override;

private:
    class Listener;
    void record(std::string request);

    mutable std::mutex lock_;
    std::vector<RunningApp> running_;
    std::vector<InstalledApp> installed_;
    std::map<std::string, Bytes> icons_;
    std::vector<Window> windows_;
    std::optional<pid_t> front_;
    bool capture_ = true;
    bool shareableFails_ = false;
    std::map<std::string, RunningApp> startsAs_;
    std::vector<std::string> requests_;
    std::map<int, std::function<void()>> listeners_;
    int nextListener_ = 0;
};

}  // namespace platform
