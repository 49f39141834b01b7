// The desktop of an X server that runs a window manager keeping the EWMH
// lists: windows from _NET_CLIENT_LIST_STACKING, apps as the owners
// (_NET_WM_PID) of ordinary windows matched to XDG desktop entries, requests
// to the window manager as EWMH client messages.

#include "Platform/Desktop/Desktop.hpp"
#include "Platform/Desktop/DesktopEntries.hpp"
#include "Platform/Desktop/EntryApps.hpp"
#include "Platform/Desktop/DesktopSession.hpp"
#include "Platform/Display/DisplaySpace.hpp"
#include "Platform/Codec/Image.hpp"
#include "Platform/Display/DisplayX11.hpp"
#include "Platform/Store/PrivateFile.hpp"
#include "Platform/System/Process.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace platform {
namespace {

namespace fs = std::filesystem;

// Answers questions about windows and apps by reading window properties over one X connection, and
// changes them by sending the window manager messages. The public methods that exchange requests
// on display_ take lock_ first and then call private helpers that expect it held. The mutex is not
// recursive, so a helper must not lock it, and a public method holding it must not call another
// that locks. Activation changes are the exception: a Watcher follows them on a separate
// connection.
class X11Desktop final : public Desktop, public std::enable_shared_from_this<X11Desktop> {
public:
    // Takes over `display`, which the destructor closes. `ownDisplay` decides only whether this
    // connection redirects the windows itself.
    X11Desktop(::Display* display, std::string xDisplay, std::string authFile, bool ownDisplay)
        : display_(display), xDisplay_(std::move(xDisplay)), authFile_(std::move(authFile)) {
        root_ = DefaultRootWindow(display_);
        // atom() looks names up in this table alone, so a property used anywhere in the class must
        // be listed here. Passing False creates atoms the server does not know yet, so a lookup
        // works even before a window manager has run.
        for (const char* name : {"_NET_CLIENT_LIST_STACKING", "_NET_CLIENT_LIST", "_NET_ACTIVE_WINDOW", "_NET_WM_PID",
                                 "_NET_WM_NAME", "UTF8_STRING", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL",
                                 "_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_STATE",
                                 "_NET_WM_STATE_HIDDEN", "_NET_FRAME_EXTENTS", "_NET_WM_WINDOW_OPACITY",
                                 "_NET_MOVERESIZE_WINDOW", "_NET_RESTACK_WINDOW", "WM_STATE"})
            atoms_[name] = XInternAtom(display_, name, False);
        // XCompositeNameWindowPixmap, which grab() relies on, came with Composite 0.2, so versions
        // 0.2 and 1.0 pass the test below and 0.1 does not.
        int event = 0, error = 0, major = 0, minor = 2;
        // Redirected windows keep their whole picture even where others cover
        // them; the server still draws the screen as before. The redirection
        // ends with this connection.
        if (XCompositeQueryExtension(display_, &event, &error) && XCompositeQueryVersion(display_, &major, &minor) &&
            (major > 0 || minor >= 2)) {
            // Redirecting the root's subwindows also covers windows created later, so this is
            // needed once and not per window.
            if (ownDisplay) XCompositeRedirectSubwindows(display_, root_, CompositeRedirectAutomatic);
            XSync(display_, False);
            // Elsewhere a window's own picture is there when a compositor
            // redirects it; when none does, the read fails and the visible
            // part is taken.
            composite_ = true;
        }
    }

    ~X11Desktop() override { x11::close(display_); }

    // Gives one entry per process, in the order of the client list. With a stacking list that runs
    // bottom to top, a process with several windows is described by the class of its lowest
    // ordinary one. Windows without a process id are left out.
    std::vector<RunningApp> runningApps() override {
        std::lock_guard guard(lock_);
        const auto entries = DesktopEntries::all();
        std::vector<RunningApp> apps;
        for (const Window w : clients()) {
            if (!isOrdinary(w)) continue;
            const auto pid = pidOf(w);
            if (!pid) continue;
            if (std::any_of(apps.begin(), apps.end(), [&](const RunningApp& a) { return a.pid == *pid; })) continue;
            apps.push_back(describeApp(*pid, w, entries));
        }
        return apps;
    }

    // Empty both when no window is active and when the active one does not name its process.
    std::optional<pid_t> frontmostPid() override {
        std::lock_guard guard(lock_);
        const auto active = activeWindow();
        return active ? pidOf(*active) : std::nullopt;
    }

    std::vector<InstalledApp> installedApps() override { return entry_apps::installed(); }

    std::optional<Bytes> appIcon(const std::string& bundleID, int side) override {
        return entry_apps::icon(bundleID, side);
    }

    // Prefers the window last given to makeMain() for this process, and otherwise takes its
    // topmost ordinary window. True means that a window was found and asked for, not that the
    // window manager has already switched to it; isActive() tells that.
    bool activate(pid_t pid) override {
        std::lock_guard guard(lock_);
        // The window just made main stays the one in front, whatever the
        // window manager has done with the stacking by now.
        if (const auto chosen = lastMain_.find(pid); chosen != lastMain_.end()) {
            const auto list = clients();
            // A remembered window may have been closed since, so it counts only while the window
            // manager still lists it.
            if (std::find(list.begin(), list.end(), chosen->second) != list.end()) {
                sendActivate(chosen->second);
                return true;
            }
        }
        const auto top = topWindowOf(pid);
        if (!top) return false;
        sendActivate(*top);
        return true;
    }

    bool isActive(pid_t pid) override {
        std::lock_guard guard(lock_);
        const auto active = activeWindow();
        return active && pidOf(*active) == pid;
    }

    // The app gets the display and cookie file of this connection, not those of our own process.
    // The scale is cut to a whole number: 1 adds no settings, while 2 adds GDK_SCALE=2 and the
    // others that go with it.
    std::optional<std::string> open(const std::string& bundleID) override {
        std::vector<std::string> environment{"DISPLAY=" + xDisplay_};
        if (!authFile_.empty()) environment.push_back("XAUTHORITY=" + authFile_);
        // Drawn at the display's scale, as the apps its desktop starts.
        for (auto& setting : DesktopSession::scaleEnvironment(static_cast<int>(space().scale)))
            environment.push_back(std::move(setting));
        return entry_apps::start(bundleID, environment);
    }

    // Lists the windows front to back, leaving out desktop backgrounds and windows that are hidden
    // or not mapped. The scale and place of the display are read once before the loop, so all
    // frames of one list share the same conversion.
    std::vector<WindowInfo> windowList() override {
        const DisplaySpace here = space();
        std::lock_guard guard(lock_);
        const auto entries = DesktopEntries::all();
        std::map<pid_t, RunningApp> owners;
        auto stacking = clients();
        std::reverse(stacking.begin(), stacking.end());  // EWMH lists bottom to top
        std::vector<WindowInfo> list;
        for (const Window w : stacking) {
            if (isDesktopElement(w) || !isViewable(w)) continue;
            WindowInfo info;
            info.number = static_cast<std::uint32_t>(w);
            // Normal windows, dialogs and windows without a type are layer 0; other types, such as
            // docks, are layer 20.
            info.layer = isOrdinary(w) ? 0 : 20;
            // The property spans the full 32-bit range: 0xFFFFFFFF becomes 1.0 and 0x80000000
            // about 0.5. A window without it keeps the default alpha of WindowInfo.
            if (const auto opacity = cardinal(w, "_NET_WM_WINDOW_OPACITY"))
                info.alpha = static_cast<double>(*opacity) / 4294967295.0;
            info.ownerPid = pidOf(w);
            if (info.ownerPid) {
                // Each process is described once per call, from its frontmost listed window, and
                // later windows of that process reuse the name.
                auto found = owners.find(*info.ownerPid);
                if (found == owners.end())
                    found = owners.emplace(*info.ownerPid, describeApp(*info.ownerPid, w, entries)).first;
                info.ownerName = found->second.localizedName;
            }
            info.name = windowName(w);
            info.bounds = frameOf(w, here);
            list.push_back(std::move(info));
        }
        return list;
    }

    // Unlike windowList(), this keeps hidden windows and those of every type, and leaves them in
    // the client list's own order.
    std::vector<WindowElement> windowsOf(pid_t pid) override {
        const DisplaySpace here = space();
        std::lock_guard guard(lock_);
        std::vector<WindowElement> elements;
        for (const Window w : clients())
            if (pidOf(w) == pid) elements.push_back({static_cast<std::uint32_t>(w), frameOf(w, here)});
        return elements;
    }

    // Takes points and sends whole pixels, with fractions cut off toward zero.
    bool setPosition(std::uint32_t handle, double x, double y) override {
        const Point at = space().toPixels(Point{x, y});
        x = at.x;
        y = at.y;
        std::lock_guard guard(lock_);
        // North-west gravity: the position is that of the frame's corner.
        constexpr long gravity = 1, hasX = 1 << 8, hasY = 1 << 9, fromPager = 2L << 12;
        return sendToRoot(handle, "_NET_MOVERESIZE_WINDOW",
                          {gravity | hasX | hasY | fromPager, static_cast<long>(x), static_cast<long>(y), 0, 0});
    }

    // Takes the outer size in points, frame included, to match the bounds that frameOf() reports.
    bool setSize(std::uint32_t handle, double width, double height) override {
        const double scale = space().scale;
        width *= scale;
        height *= scale;
        std::lock_guard guard(lock_);
        // The request sizes the window without its frame.
        const auto extents = frameExtents(handle);
        // For 800x600 points at scale 2 and a frame of 2, 2, 40 and 2 pixels, the client is asked
        // to be 1600 - 4 = 1596 wide and 1200 - 42 = 1158 high. The lower bound of 1 is there
        // because X allows no window of zero width or height.
        const long w = std::max(1L, static_cast<long>(width) - extents[0] - extents[1]);
        const long h = std::max(1L, static_cast<long>(height) - extents[2] - extents[3]);
        constexpr long gravity = 1, hasW = 1 << 10, hasH = 1 << 11, fromPager = 2L << 12;
        return sendToRoot(handle, "_NET_MOVERESIZE_WINDOW", {gravity | hasW | hasH | fromPager, 0, 0, w, h});
    }

    // With no sibling named, Above means the top of the whole stack. The request changes the
    // stacking only and does not ask for the input focus.
    bool raise(std::uint32_t handle) override {
        std::lock_guard guard(lock_);
        return sendToRoot(handle, "_NET_RESTACK_WINDOW", {2, None, Above, 0, 0});
    }

    // The choice is remembered per process, so that a following activate() of that process returns
    // to this window and not to whichever is topmost. A window without a process id is activated
    // but not remembered.
    bool makeMain(std::uint32_t handle) override {
        std::lock_guard guard(lock_);
        if (const auto pid = pidOf(handle)) lastMain_[*pid] = handle;
        sendActivate(handle);
        return true;
    }

    bool setFrontmost(pid_t pid) override { return activate(pid); }

    bool canCaptureScreen() override { return !x11::brokenConnection(display_); }

    // Takes no lock here, because windowList() takes it. Nothing means a broken connection, while
    // an empty list means that no window qualifies; windows whose frame could not be read are
    // dropped.
    std::optional<std::vector<ShareableWindow>> shareableWindows() override {
        if (x11::brokenConnection(display_)) return std::nullopt;
        std::vector<ShareableWindow> windows;
        for (const auto& info : windowList())
            if (info.number && info.bounds) windows.push_back({*info.number, *info.bounds});
        return windows;
    }

    std::optional<BgraImage> captureWindow(std::uint32_t number, int width, int height) override {
        std::optional<BgraImage> picture;
        {
            // The lock covers the reading from the server only; scaling works on our own copy and
            // need not hold up other callers.
            std::lock_guard guard(lock_);
            picture = grab(static_cast<Window>(number));
        }
        return picture ? image::scaled(*picture, width, height) : std::nullopt;
    }

    std::unique_ptr<Subscription> onActivation(std::function<void()> changed) override;

private:
    class Watcher;

    // Throws std::out_of_range for a name that the constructor did not intern.
    Atom atom(const char* name) const { return atoms_.at(name); }

    // The longs of a 32-bit property (Xlib hands them out as longs).
    std::vector<unsigned long> longs(Window w, const char* name, Atom type) const {
        Atom actualType = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<unsigned long> values;
        // Asks for at most 4096 values. A missing property, another type or a failed read all end
        // as an empty vector, so callers cannot tell them apart.
        if (XGetWindowProperty(display_, w, atom(name), 0, 4096, False, type, &actualType, &format, &count, &after,
                               &data) == Success &&
            data && format == 32) {
            // Format 32 names the size on the wire, not in memory: where a long has 8 bytes, each
            // value takes 8, and stepping by 4 would split them.
            const auto* v = reinterpret_cast<const unsigned long*>(data);
            values.assign(v, v + count);
        }
        if (data) XFree(data);
        return values;
    }

    std::optional<unsigned long> cardinal(Window w, const char* name) const {
        const auto v = longs(w, name, XA_CARDINAL);
        if (v.empty()) return std::nullopt;
        return v.front();
    }

    std::vector<Window> clients() const {
        auto list = longs(root_, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
        // This list is ordered by the age of the mapping, so when it has to stand in, the
        // "topmost" window of the callers is the one mapped last.
        if (list.empty()) list = longs(root_, "_NET_CLIENT_LIST", XA_WINDOW);
        return {list.begin(), list.end()};
    }

    std::optional<Window> activeWindow() const {
        const auto v = longs(root_, "_NET_ACTIVE_WINDOW", XA_WINDOW);
        if (v.empty() || v.front() == None) return std::nullopt;
        return static_cast<Window>(v.front());
    }

    // A process id of 0 counts as not given.
    std::optional<pid_t> pidOf(Window w) const {
        const auto v = cardinal(w, "_NET_WM_PID");
        if (!v || *v == 0) return std::nullopt;
        return static_cast<pid_t>(*v);
    }

    std::vector<Atom> types(Window w) const {
        const auto v = longs(w, "_NET_WM_WINDOW_TYPE", XA_ATOM);
        return {v.begin(), v.end()};
    }

    // Ordinary windows: normal ones and dialogs (also those that name no type).
    bool isOrdinary(Window w) const {
        // A window may list several types, the preferred one first; only that first one decides
        // here and in isDesktopElement().
        const auto t = types(w);
        if (t.empty()) return true;
        return t.front() == atom("_NET_WM_WINDOW_TYPE_NORMAL") || t.front() == atom("_NET_WM_WINDOW_TYPE_DIALOG");
    }

    bool isDesktopElement(Window w) const {
        const auto t = types(w);
        return !t.empty() && t.front() == atom("_NET_WM_WINDOW_TYPE_DESKTOP");
    }

    // Both tests are needed: the state finds windows the window manager calls hidden, and the map
    // state finds those that are unmapped or have an unmapped ancestor.
    bool isViewable(Window w) const {
        const auto state = longs(w, "_NET_WM_STATE", XA_ATOM);
        if (std::find(state.begin(), state.end(), atom("_NET_WM_STATE_HIDDEN")) != state.end()) return false;
        XWindowAttributes attributes{};
        return XGetWindowAttributes(display_, w, &attributes) && attributes.map_state == IsViewable;
    }

    std::optional<std::string> windowName(Window w) const {
        Atom actualType = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::optional<std::string> name;
        // The length is counted in 4-byte units, so up to 16384 bytes of the title are read. The
        // type must be UTF8_STRING.
        if (XGetWindowProperty(display_, w, atom("_NET_WM_NAME"), 0, 4096, False, atom("UTF8_STRING"), &actualType,
                               &format, &count, &after, &data) == Success &&
            data && format == 8)
            name = std::string(reinterpret_cast<const char*>(data), count);
        if (data) XFree(data);
        // A title that is set but empty is still returned; the older WM_NAME is read only when the
        // first read gave nothing.
        if (name) return name;
        char* old = nullptr;
        if (XFetchName(display_, w, &old) && old) {
            name = std::string(old);
            XFree(old);
        }
        return name;
    }

    // Returns the instance name first and the class second, both empty when the window sets
    // neither.
    std::pair<std::string, std::string> wmClass(Window w) const {
        XClassHint hint{};
        if (!XGetClassHint(display_, w, &hint)) return {};
        std::pair<std::string, std::string> result{hint.res_name ? hint.res_name : "",
                                                   hint.res_class ? hint.res_class : ""};
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
        return result;
    }

    // left, right, top, bottom
    std::array<long, 4> frameExtents(Window w) const {
        // Sides the window manager does not report stay 0, which treats the window as having no
        // frame there.
        const auto v = longs(w, "_NET_FRAME_EXTENTS", XA_CARDINAL);
        std::array<long, 4> e{0, 0, 0, 0};
        for (std::size_t i = 0; i < 4 && i < v.size(); ++i) e[i] = static_cast<long>(v[i]);
        return e;
    }

    // The display's points, asked afresh: a display made anew may have
    // another scale or place.
    DisplaySpace space() const { return DisplaySpace::ofXDisplay(xDisplay_).value_or(DisplaySpace::rootPixels()); }

    // The outer frame in points. Empty when the window is gone by the time it is asked about.
    std::optional<DesktopRect> frameOf(Window w, const DisplaySpace& here) const {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display_, w, &attributes)) return std::nullopt;
        int x = 0, y = 0;
        Window child = None;
        // The attributes' own x and y are relative to the parent, which is usually the window
        // manager's frame, so the client's origin is translated to the root instead.
        if (!XTranslateCoordinates(display_, w, root_, 0, 0, &x, &y, &child)) return std::nullopt;
        const auto e = frameExtents(w);
        // A client of 800x600 at (102, 140) with extents 2, 2, 40 and 2 has its frame at (100,
        // 100), sized 804x642.
        const Rect points = here.fromPixels(Rect{static_cast<double>(x - e[0]), static_cast<double>(y - e[2]),
                                                 static_cast<double>(attributes.width + e[0] + e[1]),
                                                 static_cast<double>(attributes.height + e[2] + e[3])});
        return DesktopRect{points.x, points.y, points.width, points.height};
    }

    std::optional<Window> topWindowOf(pid_t pid) const {
        auto stacking = clients();
        for (auto it = stacking.rbegin(); it != stacking.rend(); ++it)
            if (isOrdinary(*it) && pidOf(*it) == pid) return *it;
        return std::nullopt;
    }

    RunningApp describeApp(pid_t pid, Window w, const std::vector<DesktopEntry>& entries) const {
        const auto [instance, windowClass] = wmClass(w);
        return entry_apps::describe(pid, windowClass, instance, entries);
    }

    // Window managers listen for these requests on the root with the two substructure masks, so
    // the event goes there while its window field names the target. The flush is needed because
    // Xlib would otherwise keep the event in its buffer. True means sent, not obeyed.
    bool sendToRoot(std::uint32_t window, const char* message, std::array<long, 5> data) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = atom(message);
        event.xclient.format = 32;
        for (int i = 0; i < 5; ++i) event.xclient.data.l[i] = data[static_cast<std::size_t>(i)];
        const bool sent = XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XFlush(display_);
        return sent && !x11::brokenConnection(display_);
    }

    void sendActivate(Window w) {
        // Source 2: a pager acts for the user, so the window manager obeys.
        sendToRoot(static_cast<std::uint32_t>(w), "_NET_ACTIVE_WINDOW", {2, CurrentTime, 0, 0, 0});
        // Waits until the server has processed the message; the window manager may still act on it
        // later.
        XSync(display_, False);
    }

    // The window manager's frame of a client: its ancestor just below the root.
    Window frameWindow(Window w) const {
        Window current = w;
        // Climbs parent by parent: for a client in a wrapper in a frame, it returns the frame,
        // whose parent is the root. A window that was never reparented is returned at once. The
        // bound of 16 ends the climb in any case, and then, as on a failed query, the client
        // itself is used.
        for (int depth = 0; depth < 16; ++depth) {
            Window rootReturn = None, parent = None, *children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(display_, current, &rootReturn, &parent, &children, &count)) return w;
            if (children) XFree(children);
            if (parent == root_ || parent == None) return current;
            current = parent;
        }
        return w;
    }

    // Copies the window with its frame, at pixel size. The caller holds lock_.
    std::optional<BgraImage> grab(Window client) {
        const Window frame = frameWindow(client);
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display_, frame, &attributes) || attributes.width < 1 || attributes.height < 1 ||
            attributes.depth < 24)
            return std::nullopt;
        XImage* image = nullptr;
        if (composite_) {
            const Pixmap pixmap = XCompositeNameWindowPixmap(display_, frame);
            // The image is copied into our memory, so the pixmap name can be released right after.
            // Without a redirected window the read gives null and the screen is used below.
            image = XGetImage(display_, pixmap, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
            XFreePixmap(display_, pixmap);
        }
        if (!image) {
            // The part of the window that shows on the screen.
            const int screenW = DisplayWidth(display_, DefaultScreen(display_));
            const int screenH = DisplayHeight(display_, DefaultScreen(display_));
            // The frame is a child of the root, so its position is already in screen pixels.
            // Clipping keeps the read inside the root, as X refuses one that reaches outside: a
            // frame 400 wide at x = -50 gives x0 = 0 and x1 = 350, a picture 350 wide. Whatever
            // covers the window there is in the picture too.
            const int x0 = std::max(0, attributes.x), y0 = std::max(0, attributes.y);
            const int x1 = std::min(screenW, attributes.x + attributes.width);
            const int y1 = std::min(screenH, attributes.y + attributes.height);
            if (x1 <= x0 || y1 <= y0) return std::nullopt;
            image = XGetImage(display_, root_, x0, y0, static_cast<unsigned>(x1 - x0), static_cast<unsigned>(y1 - y0),
                              AllPlanes, ZPixmap);
        }
        if (!image) return std::nullopt;
        const auto destroy = [](XImage* i) { XDestroyImage(i); };
        // Frees the image on every way out from here, including the early return for other pixel
        // sizes.
        std::unique_ptr<XImage, decltype(destroy)> owned(image, destroy);
        if (image->bits_per_pixel != 32) return std::nullopt;
        BgraImage picture;
        picture.width = image->width;
        picture.height = image->height;
        picture.pixels.resize(static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height) * 4);
        // Rows are copied one at a time because the server may pad them: bytes_per_line can exceed
        // width * 4, while our picture is packed.
        for (int row = 0; row < image->height; ++row) {
            const auto* in = reinterpret_cast<const unsigned char*>(image->data) +
                             static_cast<std::size_t>(row) * static_cast<std::size_t>(image->bytes_per_line);
            auto* out = picture.pixels.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(image->width) * 4;
            std::memcpy(out, in, static_cast<std::size_t>(image->width) * 4);
            // The fourth byte carries no meaning at depth 24, so it is set to opaque. At depth 32
            // this replaces the window's own alpha.
            for (int x = 0; x < image->width; ++x) out[x * 4 + 3] = 255;
        }
        return picture;
    }

    ::Display* display_;
    const std::string xDisplay_;
    const std::string authFile_;
    Window root_ = None;
    std::map<std::string, Atom> atoms_;
    bool composite_ = false;
    // The window last passed to makeMain() for each process; activate() checks that it still
    // exists before using it.
    std::map<pid_t, Window> lastMain_;
    // One request sequence on the connection at a time.
    std::mutex lock_;
};

// Watches the active window on a connection and a thread of its own.
class X11Desktop::Watcher final : public Desktop::Subscription {
public:
    // Takes over `display`. Events are selected before the first value is read, so a change
    // between the two is queued and not lost. The thread starts last, once everything it uses is
    // set, and from then on it alone uses the connection until it is joined.
    Watcher(::Display* display, std::function<void()> changed) : display_(display), changed_(std::move(changed)) {
        if (pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
        active_ = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
        XSelectInput(display_, DefaultRootWindow(display_), PropertyChangeMask);
        last_ = current();
        XFlush(display_);
        thread_ = std::thread([this] { run(); });
    }

    // Wakes the thread through the pipe and joins it before closing what it uses. This waits for a
    // callback in progress, so the subscription must not be destroyed from inside its own
    // callback: the thread would be joining itself.
    ~Watcher() override {
        if (wake_[1] >= 0) {
            const char byte = 0;
            [[maybe_unused]] auto n = ::write(wake_[1], &byte, 1);
        }
        if (thread_.joinable()) thread_.join();
        for (int fd : wake_)
            if (fd >= 0) ::close(fd);
        x11::close(display_);
    }

private:
    // The active window, or 0 when the property is missing or cannot be read.
    unsigned long current() {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0, value = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, DefaultRootWindow(display_), active_, 0, 1, False, XA_WINDOW, &type, &format,
                               &count, &after, &data) == Success &&
            data && count == 1 && format == 32)
            value = *reinterpret_cast<unsigned long*>(data);
        if (data) XFree(data);
        return value;
    }

    void run() {
        for (;;) {
            // Xlib may already have read events into its own queue, where poll() cannot see them,
            // so the queue is emptied before each wait.
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type != PropertyNotify || event.xproperty.atom != active_) continue;
                const unsigned long now = current();
                // Only a change to another real window is reported. From window 5 to none, last_
                // becomes 0 without a call; back to 5 then calls, since 5 differs from 0.
                // Rewriting the same window calls nothing.
                if (now == last_ || now == None) {
                    last_ = now;
                    continue;
                }
                last_ = now;
                // Runs on this thread without the desktop's lock_, so the callback may query the
                // desktop.
                changed_();
            }
            if (x11::brokenConnection(display_)) return;
            pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
            // The wait ends after a second at the latest, so that a broken connection is noticed
            // even without events. An interrupted wait just goes round again.
            if (poll(fds, 2, 1000) < 0 && errno != EINTR) return;
            if (fds[1].revents) return;
            if (fds[0].revents & (POLLERR | POLLHUP)) return;
        }
    }

    ::Display* display_;
    std::function<void()> changed_;
    int wake_[2] = {-1, -1};
    Atom active_ = None;
    unsigned long last_ = 0;
    std::thread thread_;
};

// The watcher gets its own connection, so its thread can wait for events without sharing display_
// or its lock. Returns null when that connection cannot be opened.
std::unique_ptr<Desktop::Subscription> X11Desktop::onActivation(std::function<void()> changed) {
    ::Display* own = x11::open(xDisplay_, authFile_);
    if (!own) return nullptr;
    return std::make_unique<Watcher>(own, std::move(changed));
}

}  // namespace

// Returns null when the display cannot be opened. `ownDisplay` is for a server whose windows we
// may redirect ourselves; on others, whole pictures of covered windows depend on a compositor.
std::shared_ptr<Desktop> Desktop::openX11(const std::string& xDisplay, const std::string& authFile, bool ownDisplay) {
    ::Display* display = x11::open(xDisplay, authFile);
    if (!display) return nullptr;
    return std::make_shared<X11Desktop>(display, xDisplay, authFile, ownDisplay);
}

}  // namespace platform
