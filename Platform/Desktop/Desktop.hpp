#pragma once

// The desktop of one display as the host sees it: its apps (running and
// installed), their windows, the window in front, window pictures, and the
// requests that bring an app or a window forward. This stands in for the
// workspace, the window server's window list, the accessibility calls on
// other apps' windows and single-window capture.
//
// Backends: X11 on the display's X server, which runs a desktop (EWMH lists,
// XDG desktop entries as apps, the icon theme's PNGs, XComposite or XGetImage
// for pictures), and a simulated desktop in memory (SimulatedDesktop.hpp).
// Every call is safe from any thread.

#include "Platform/Codec/Bytes.hpp"
#include "Platform/Codec/Image.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

// In points, origin at the top left of the display, y growing downwards.
struct DesktopRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool contains(double px, double py) const { return px >= x && px < x + width && py >= y && py < y + height; }
    friend bool operator==(const DesktopRect&, const DesktopRect&) = default;
};

// One running app: the owner of normal windows.
struct RunningApp {
    pid_t pid = 0;
    // The app's identifier (an XDG desktop-file ID such as "org.example.Editor.desktop");
    // empty when no installed app matches the process.
    std::string bundleID;
    std::optional<std::string> localizedName;
    // An ordinary app with windows of its own, as opposed to a panel, a dock
    // or a background process.
    bool isRegular = true;
};

struct InstalledApp {
    std::string bundleID;
    std::string name;
};

// One entry of the window list, front to back. Fields are optional because
// the window system may lack them; the caller decides what it needs.
struct WindowInfo {
    std::optional<std::uint32_t> number;
    std::optional<int> layer;  // 0 for ordinary windows
    std::optional<double> alpha;
    std::optional<pid_t> ownerPid;
    std::optional<std::string> ownerName;
    std::optional<std::string> name;
    std::optional<DesktopRect> bounds;  // the window with its frame
};

class Desktop {
public:
    virtual ~Desktop() = default;

    // The X11 desktop on `xDisplay` (":N", with the cookie of `authFile`, empty
    // for none); nothing when the server cannot be reached. On a display of
    // our own the windows are kept redirected (XComposite) while this lives,
    // so that their pictures are whole also where others cover them; on the
    // user's own display that is left to its compositor, if it has one.
    static std::shared_ptr<Desktop> openX11(const std::string& xDisplay, const std::string& authFile,
                                            bool ownDisplay = true);

    // --- apps ---
    virtual std::vector<RunningApp> runningApps() = 0;
    // The process of the app in front, when one is.
    virtual std::optional<pid_t> frontmostPid() = 0;
    // The installed apps, each identifier once, in the order found.
    virtual std::vector<InstalledApp> installedApps() = 0;
    // The app's icon as a PNG of side x side pixels.
    virtual std::optional<Bytes> appIcon(const std::string& bundleID, int side) = 0;
    // Brings the running app's windows forward; false when it cannot.
    virtual bool activate(pid_t pid) = 0;
    // Whether the app of this process is the one in front now.
    virtual bool isActive(pid_t pid) = 0;
    // Starts the installed app without waiting for it; its name as its file
    // names it, or nothing when no such app is installed or it cannot start.
    // The app is the user's: it does not end with the host.
    virtual std::optional<std::string> open(const std::string& bundleID) = 0;

    // --- windows ---
    // The on-screen windows, front to back, desktop elements left out.
    virtual std::vector<WindowInfo> windowList() = 0;

    // A window as its owner's element: what moves, sizes and raises it.
    struct WindowElement {
        std::uint32_t handle = 0;
        std::optional<DesktopRect> frame;
    };
    virtual std::vector<WindowElement> windowsOf(pid_t pid) = 0;
    virtual bool setPosition(std::uint32_t handle, double x, double y) = 0;
    virtual bool setSize(std::uint32_t handle, double width, double height) = 0;
    virtual bool raise(std::uint32_t handle) = 0;
    virtual bool makeMain(std::uint32_t handle) = 0;
    // Makes the app of the process frontmost (its element's "frontmost").
    virtual bool setFrontmost(pid_t pid) = 0;

    // --- pictures ---
    // Whether window pictures may be taken.
    virtual bool canCaptureScreen() = 0;
    // The windows that can be captured, with their frames; nothing when the
    // list cannot be read.
    struct ShareableWindow {
        std::uint32_t number = 0;
        DesktopRect frame;
    };
    virtual std::optional<std::vector<ShareableWindow>> shareableWindows() = 0;
    // One picture of the window alone, scaled to width x height pixels.
    virtual std::optional<BgraImage> captureWindow(std::uint32_t number, int width, int height) = 0;

    // --- front app ---
    // Calls `changed` (on a thread of the desktop's own) each time another
    // window comes to the front, until the returned handle is released.
    class Subscription {
    public:
        virtual ~Subscription() = default;
    };
    virtual std::unique_ptr<Subscription> onActivation(std::function<void()> changed) = 0;
};

}  // namespace platform
