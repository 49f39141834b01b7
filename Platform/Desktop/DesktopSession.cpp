#include "Platform/Desktop/DesktopSession.hpp"

#include "Platform/Display/DisplayX11.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace platform {
namespace {

// The cursor's side in points, as X cursor themes take it at 1x.
constexpr int cursorSize = 24;

std::optional<std::string> userStartFile() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    const std::string path = std::string(home) + "/.xsession";
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || access(path.c_str(), X_OK) != 0)
        return std::nullopt;
    return path;
}

std::optional<std::string> inPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path && *path ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const auto candidate = std::filesystem::path(std::string(rest.substr(0, colon))) / program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

// Waits until a window manager serves the display: it holds the root's
// redirection and has mapped a window of ours that asked to be. A window
// manager that has only just taken the root may still drop the first
// requests it gets, so the probe asks again until one is served: soon, since
// a new display's first picture waits for this (asked again after 250 ms, a
// window manager ready after 50 ms still cost the whole 250).
bool waitUntilManaged(const std::string& xDisplay, const std::string& authFile, std::chrono::milliseconds bound) {
    ::Display* x = x11::open(xDisplay, authFile);
    if (!x) return false;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); };
    const Window root = DefaultRootWindow(x);
    bool managed = false;
    for (;;) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(x, root, &attributes) && (attributes.all_event_masks & SubstructureRedirectMask)) break;
        if (std::chrono::steady_clock::now() > deadline || x11::brokenConnection(x)) {
            x11::close(x);
            return false;
        }
        pause();
    }
    const Window probe = XCreateSimpleWindow(x, root, 0, 0, 1, 1, 0, 0, 0);
    XClassHint hint{const_cast<char*>("tessary-desktop-probe"), const_cast<char*>("TessaryDesktopProbe")};
    XSetClassHint(x, probe, &hint);
    while (!managed && std::chrono::steady_clock::now() < deadline && !x11::brokenConnection(x)) {
        XMapWindow(x, probe);
        XSync(x, False);
        const auto retry = std::chrono::steady_clock::now() + std::chrono::milliseconds(25);
        while (!managed && std::chrono::steady_clock::now() < std::min(retry, deadline)) {
            XWindowAttributes attributes{};
            managed = XGetWindowAttributes(x, probe, &attributes) && attributes.map_state == IsViewable;
            if (!managed) pause();
        }
        if (!managed) {
            XUnmapWindow(x, probe);
            XSync(x, False);
        }
    }
    XDestroyWindow(x, probe);
    XSync(x, False);
    x11::close(x);
    return managed;
}

}  // namespace

std::vector<std::string> DesktopSession::scaleEnvironment(int scale) {
    if (scale <= 1) return {};
    const std::string factor = std::to_string(scale);
    std::ostringstream fontScale;
    fontScale << 1.0 / scale;
    // GTK doubles its fonts once more for the resources' resolution: its
    // font scale undoes that. Qt takes one factor of its own and keeps its
    // fonts at the base resolution, so that the resources do not scale it
    // twice.
    return {"GDK_SCALE=" + factor,
            "GDK_DPI_SCALE=" + fontScale.str(),
            "QT_SCALE_FACTOR=" + factor,
            "QT_ENABLE_HIGHDPI_SCALING=0",
            "QT_FONT_DPI=96",
            "XCURSOR_SIZE=" + std::to_string(cursorSize * scale)};
}

bool DesktopSession::setScaleResources(const std::string& xDisplay, const std::string& authFile, int scale) {
    ::Display* x = x11::open(xDisplay, authFile);
    if (!x) return false;
    const Window root = DefaultRootWindow(x);
    const Atom resources = XInternAtom(x, "RESOURCE_MANAGER", False);
    if (scale <= 1) {
        XDeleteProperty(x, root, resources);
    } else {
        const std::string text = "Xft.dpi:\t" + std::to_string(96 * scale) + "\nXcursor.size:\t" +
                                 std::to_string(cursorSize * scale) + "\n";
        XChangeProperty(x, root, resources, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    }
    XSync(x, False);
    const bool done = !x11::brokenConnection(x);
    x11::close(x);
    return done;
}

std::unique_ptr<DesktopSession> DesktopSession::start(const std::string& xDisplay, const std::string& authFile,
                                                      int scale, std::string& problem) {
    auto program = userStartFile();
    if (!program) program = inPath("openbox");
    if (!program) {
        problem = "neither an executable ~/.xsession nor openbox was found";
        return nullptr;
    }
    Process::Options options;
    options.diesWithParent = true;
    options.ownProcessGroup = true;
    // Our standard output may be a line protocol (the display helper's).
    options.discardOutput = true;
    options.environment = {"DISPLAY=" + xDisplay, "XAUTHORITY=" + authFile};
    setScaleResources(xDisplay, authFile, scale);
    for (auto& setting : scaleEnvironment(scale)) options.environment.push_back(std::move(setting));
    std::string error;
    auto process = Process::spawn(*program, {}, options, error);
    if (!process) {
        problem = *program + " could not be started: " + error;
        return nullptr;
    }
    std::unique_ptr<DesktopSession> session(new DesktopSession());
    session->process_ = std::move(process);
    session->program_ = *program;
    session->scale_ = std::max(scale, 1);
    // The display is handed over with its desktop able to take windows; a
    // start file without a window manager costs this wait and no more.
    if (!waitUntilManaged(xDisplay, authFile, std::chrono::seconds(3)))
        problem = "its window manager did not come up within 3 s";
    return session;
}

DesktopSession::~DesktopSession() { process_->endGroup(std::chrono::milliseconds(500)); }

}  // namespace platform
