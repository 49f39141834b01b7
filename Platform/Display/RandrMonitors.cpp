/*
 * Grows the X root window beyond the size the user had, lights a spare CRTC and output over the
 * new area where one is free, and declares a RandR monitor there. The public calls take
 * serverLock_ and do their work through the Locked helpers, which expect it to be held. Adding and
 * moving build a copy of ours_, change the server step by step and undo the earlier steps when one
 * fails; the copy replaces ours_ only after the last step succeeds. Size changes and monitor
 * declarations are confirmed by asking the server again. base_, the size before the first monitor,
 * is the floor for the screen and what the record file keeps for a later open.
 */
#include "Platform/Display/RandrMonitors.hpp"

#include "Platform/Display/DisplayX11.hpp"
#include "Platform/Store/RecordFolder.hpp"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <system_error>

namespace platform {

// Owns the display connection, so the early returns in open close it through the destructor. root
// stays 0 until the RandR version has been accepted.
struct RandrMonitors::Connection {
    ::Display* x = nullptr;
    Window root = 0;
    ~Connection() { x11::close(x); }
    // Helpers ask this again at their start, because the connection can break between two calls;
    // they then return an empty or false result instead of sending requests.
    bool usable() const { return x && !x11::brokenConnection(x); }
};

namespace {

constexpr std::size_t maxRecordBytes = 64 * 1024;

// Used both in messages and in mode names, as in "1920x1080".
std::string sizeText(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

// Xlib allocates these replies and each kind has its own free function. The owning pointers below
// release them on every early return and loop step.
struct ResourcesDeleter {
    void operator()(XRRScreenResources* r) const { XRRFreeScreenResources(r); }
};
struct OutputDeleter {
    void operator()(XRROutputInfo* o) const { XRRFreeOutputInfo(o); }
};
struct CrtcDeleter {
    void operator()(XRRCrtcInfo* c) const { XRRFreeCrtcInfo(c); }
};
using Resources = std::unique_ptr<XRRScreenResources, ResourcesDeleter>;
using OutputInfo = std::unique_ptr<XRROutputInfo, OutputDeleter>;
using CrtcInfo = std::unique_ptr<XRRCrtcInfo, CrtcDeleter>;

// Timings of a mode of width x height: the pictures are read from memory, so
// only a clock the server accepts matters; 60 Hz, or 30 where that is too fast.
XRRModeInfo modeOf(int width, int height, const std::string& name) {
    // 1920x1080 gives totals of 2080 x 1110 = 2308800 pixels; at 60 Hz that is about 138.5 MHz, so
    // 60 is kept. 3840x2160 gives 4000 x 2190 = 8760000, which at 60 Hz would be 525.6 MHz, over
    // the 300 MHz limit, so the clock is set for 30 Hz: 262.8 MHz.
    XRRModeInfo mode{};
    mode.width = static_cast<unsigned>(width);
    mode.height = static_cast<unsigned>(height);
    mode.hSyncStart = mode.width + 48;
    mode.hSyncEnd = mode.width + 80;
    mode.hTotal = mode.width + 160;
    mode.vSyncStart = mode.height + 3;
    mode.vSyncEnd = mode.height + 8;
    mode.vTotal = mode.height + 30;
    const double pixels = static_cast<double>(mode.hTotal) * mode.vTotal;
    mode.dotClock = static_cast<unsigned long>(pixels * (pixels * 60 > 300e6 ? 30 : 60));
    // The mode borrows the name's characters, so the string passed in has to outlive every use of
    // the returned struct.
    mode.name = const_cast<char*>(name.c_str());
    mode.nameLength = static_cast<unsigned>(name.size());
    return mode;
}

}  // namespace

std::string RandrMonitors::recordName(const std::string& displayName) {
    std::string name = "x11-monitors-";
    // ":0" becomes "x11-monitors-_0". Different displays can map to one file name, which is why
    // the record also holds the display's name and is compared with it when read back. The cast is
    // needed because isalnum is undefined for negative char values.
    for (const char c : displayName)
        name.push_back((std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') ? c : '_');
    return name;
}

std::unique_ptr<RandrMonitors> RandrMonitors::open(const std::string& displayName, const std::string& authFile,
                                                   const std::filesystem::path& recordFolder, std::string& reason,
                                                   std::string& note) {
    auto connection = std::make_unique<Connection>();
    connection->x = x11::open(displayName, authFile);
    if (!connection->x) {
        reason = "the X server " + displayName + " cannot be reached";
        return nullptr;
    }
    ::Display* x = connection->x;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    // Monitor requests arrived with RandR 1.5: a server at 1.4 is turned down, 1.5 and anything of
    // a higher major version pass.
    if (!XRRQueryExtension(x, &eventBase, &errorBase) || !XRRQueryVersion(x, &major, &minor) ||
        major < 1 || (major == 1 && minor < 5)) {
        reason = "the X server " + displayName + " has no RandR 1.5 monitors";
        return nullptr;
    }
    connection->root = DefaultRootWindow(x);
    int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
    // The maximum becomes the limit that add, place and the put-back check before they ask for a
    // size.
    if (!XRRGetScreenSizeRange(x, connection->root, &minWidth, &minHeight, &maxWidth, &maxHeight)) {
        reason = "the X server " + displayName + " does not tell how large its screen may grow";
        return nullptr;
    }
    std::unique_ptr<RandrMonitors> made(new RandrMonitors());
    made->displayName_ = displayName;
    made->recordFolder_ = recordFolder;
    made->maxWidth_ = maxWidth;
    made->maxHeight_ = maxHeight;
    const int screen = DefaultScreen(x);
    // Taken once, before the screen grows, so later sizes keep the same density. A server that
    // reports no physical size leaves the default of 96 pixels an inch.
    if (DisplayWidth(x, screen) > 0 && DisplayWidthMM(x, screen) > 0)
        made->mmPerPixelX_ = static_cast<double>(DisplayWidthMM(x, screen)) / DisplayWidth(x, screen);
    if (DisplayHeight(x, screen) > 0 && DisplayHeightMM(x, screen) > 0)
        made->mmPerPixelY_ = static_cast<double>(DisplayHeightMM(x, screen)) / DisplayHeight(x, screen);
    // The helpers reach the server through connection_, so it has to be in place before the
    // put-back runs. x stays valid, since only the ownership moves.
    made->connection_ = std::move(connection);
    std::lock_guard guard(made->serverLock_);
    made->putBackRecordedLocked(note);
    return made;
}

RandrMonitors::~RandrMonitors() {
    std::lock_guard guard(serverLock_);
    // With a broken connection nothing can be taken away, and returning here leaves the record
    // file for the next open to act on.
    if (!connection_->usable() || ours_.empty()) return;
    for (auto& monitor : ours_) {
        detachLocked(monitor);
        deleteLocked(monitor.name);
    }
    if (base_) setScreenLocked(base_->width, base_->height);
    ours_.clear();
    // An empty list removes the record. It goes last, so a process killed during the steps above
    // still leaves it behind.
    recordLocked(ours_);
}

std::vector<ListedMonitor> RandrMonitors::listedLocked() {
    std::vector<ListedMonitor> out;
    if (!connection_->usable()) return out;
    int count = 0;
    // False asks for inactive monitors too, not just the active ones.
    XRRMonitorInfo* monitors = XRRGetMonitors(connection_->x, connection_->root, False, &count);
    for (int i = 0; i < count && monitors; ++i) {
        const XRRMonitorInfo& m = monitors[i];
        ListedMonitor listed;
        // A monitor whose name cannot be fetched is still listed, with an empty name, so place
        // still counts its area as occupied.
        if (char* name = XGetAtomName(connection_->x, m.name)) {
            listed.name = name;
            XFree(name);
        }
        listed.area = ScreenArea{m.x, m.y, m.width, m.height};
        out.push_back(std::move(listed));
    }
    if (monitors) XRRFreeMonitors(monitors);
    return out;
}

std::vector<ListedMonitor> RandrMonitors::listed() {
    std::lock_guard guard(serverLock_);
    return listedLocked();
}

std::optional<RandrMonitors::Screen> RandrMonitors::screenLocked() {
    if (!connection_->usable()) return std::nullopt;
    Window root = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    // Asks the server itself, since DisplayWidth and DisplayHeight give what Xlib stored at
    // connect time. The second check catches a connection that broke during the round trip.
    if (!XGetGeometry(connection_->x, connection_->root, &root, &x, &y, &width, &height, &border, &depth) ||
        !connection_->usable())
        return std::nullopt;
    return Screen{static_cast<int>(width), static_cast<int>(height)};
}

std::optional<ScreenArea> RandrMonitors::screen() {
    std::lock_guard guard(serverLock_);
    const auto now = screenLocked();
    if (!now) return std::nullopt;
    return ScreenArea{0, 0, now->width, now->height};
}

bool RandrMonitors::setScreenLocked(int width, int height) {
    const auto now = screenLocked();
    if (!now) return false;
    if (now->width == width && now->height == height) return true;
    // At the default density 1920 pixels give 508 mm and 1080 give 286. At least 1 is sent,
    // because RandR rejects a physical size of zero.
    const int widthMm = std::max(1, static_cast<int>(std::lround(width * mmPerPixelX_)));
    const int heightMm = std::max(1, static_cast<int>(std::lround(height * mmPerPixelY_)));
    XRRSetScreenSize(connection_->x, connection_->root, width, height, widthMm, heightMm);
    XSync(connection_->x, False);
    // A refusal comes as an X error, which this process ignores: the root's
    // size tells.
    const auto after = screenLocked();
    return after && after->width == width && after->height == height;
}

bool RandrMonitors::declareLocked(const Ours& ours) {
    const std::string& name = ours.name;
    const ScreenArea& area = ours.area;
    if (!connection_->usable()) return false;
    // The argument is the number of output slots allocated behind the struct, so outputs[0] exists
    // only when the monitor has an output.
    XRRMonitorInfo* monitor = XRRAllocateMonitor(connection_->x, ours.output ? 1 : 0);
    if (!monitor) return false;
    // With its output, it takes the place of the monitor the server lists for it.
    if (ours.output) monitor->outputs[0] = ours.output;
    monitor->name = XInternAtom(connection_->x, name.c_str(), False);
    monitor->primary = False;
    monitor->automatic = False;
    monitor->x = area.x;
    monitor->y = area.y;
    monitor->width = area.width;
    monitor->height = area.height;
    monitor->mwidth = std::max(1, static_cast<int>(std::lround(area.width * mmPerPixelX_)));
    monitor->mheight = std::max(1, static_cast<int>(std::lround(area.height * mmPerPixelY_)));
    // The server keeps a monitor it has under that name as it was: the old
    // one goes first.
    deleteLocked(name);
    XRRSetMonitor(connection_->x, connection_->root, monitor);
    XFree(monitor);
    XSync(connection_->x, False);
    // Success means the server now lists the name with exactly this area; a refused or altered
    // monitor counts as a failure.
    for (const auto& listed : listedLocked())
        if (listed.name == name) return listed.area == area;
    return false;
}

// Fills output, crtc and mode only on success, so a zero crtc marks a bare area and detachLocked
// then has nothing to do. The screen must already be large enough, as RandR refuses a CRTC that
// reaches outside it.
bool RandrMonitors::attachLocked(Ours& monitor) {
    if (!connection_->usable()) return false;
    ::Display* x = connection_->x;
    Resources resources{XRRGetScreenResourcesCurrent(x, connection_->root)};
    if (!resources) return false;
    // The monitor's own entry in ours_ is skipped by name, so one that is being moved can take its
    // earlier output again. A zero argument leaves that half of the test out.
    const auto taken = [&](RROutput output, RRCrtc crtc) {
        return std::any_of(ours_.begin(), ours_.end(), [&](const Ours& m) {
            return m.name != monitor.name && ((output && m.output == output) || (crtc && m.crtc == crtc));
        });
    };
    // Spare outputs: not connected to a screen, showing nothing; virtual
    // ones (made for this) before plugs with nothing in them.
    std::vector<std::pair<RROutput, std::string>> spare;
    for (int i = 0; i < resources->noutput; ++i) {
        OutputInfo info{XRRGetOutputInfo(x, resources.get(), resources->outputs[i])};
        // Only outputs reported as connected are ruled out here; one whose state is unknown still
        // counts as spare if no CRTC drives it.
        if (!info || info->connection == RR_Connected || info->crtc != None || taken(resources->outputs[i], 0)) continue;
        std::string name(info->name, static_cast<std::size_t>(info->nameLen));
        const bool isVirtual = name.rfind("VIRTUAL", 0) == 0;
        // Inserting at the front also reverses the virtual ones: HDMI-1, VIRTUAL1, VIRTUAL2 are
        // tried as VIRTUAL2, VIRTUAL1, HDMI-1.
        spare.insert(isVirtual ? spare.begin() : spare.end(), {resources->outputs[i], name});
    }
    // For example "TESSARY-7-1920x1080". releaseModesLocked finds leftover modes by the part
    // before the size, so the two must keep the same form.
    const std::string modeName = monitor.name + "-" + sizeText(monitor.area.width, monitor.area.height);
    for (const auto& candidate : spare) {
        const RROutput output = candidate.first;
        OutputInfo info{XRRGetOutputInfo(x, resources.get(), output)};
        if (!info) continue;
        RRCrtc crtc = None;
        // Takes the first CRTC this output can use that has no mode, drives no output and belongs
        // to none of our other monitors.
        for (int c = 0; c < info->ncrtc && crtc == None; ++c) {
            CrtcInfo now{XRRGetCrtcInfo(x, resources.get(), info->crtcs[c])};
            if (now && now->mode == None && now->noutput == 0 && !taken(0, info->crtcs[c])) crtc = info->crtcs[c];
        }
        if (crtc == None) continue;
        XRRModeInfo wanted = modeOf(monitor.area.width, monitor.area.height, modeName);
        const RRMode mode = XRRCreateMode(x, connection_->root, &wanted);
        XSync(x, False);
        // The mode does not depend on the output, so a failure to create it ends the search
        // instead of moving on to the next candidate.
        if (mode == None || !connection_->usable()) return false;
        // A CRTC can show a mode on an output only when that output lists the mode, so this comes
        // before the configuration.
        XRRAddOutputMode(x, output, mode);
        XSync(x, False);
        RROutput outputs[1] = {output};
        const Status status = XRRSetCrtcConfig(x, resources.get(), crtc, CurrentTime, monitor.area.x, monitor.area.y,
                                               mode, RR_Rotate_0, outputs, 1);
        if (status == RRSetConfigSuccess) {
            monitor.output = output;
            monitor.crtc = crtc;
            monitor.mode = mode;
            return true;
        }
        // Undone in reverse, since the server refuses to destroy a mode that an output still
        // lists. The next candidate creates its own.
        XRRDeleteOutputMode(x, output, mode);
        XRRDestroyMode(x, mode);
        XSync(x, False);
    }
    return false;
}

void RandrMonitors::detachLocked(Ours& monitor) {
    // Makes the call harmless for a bare area or after a failed attach, which the undo paths rely
    // on.
    if (!monitor.crtc || !connection_->usable()) return;
    ::Display* x = connection_->x;
    // The CRTC is turned off first, then the mode leaves the output, then it is destroyed; a mode
    // still in use cannot be taken away.
    if (Resources resources{XRRGetScreenResourcesCurrent(x, connection_->root)})
        XRRSetCrtcConfig(x, resources.get(), monitor.crtc, CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
    XRRDeleteOutputMode(x, monitor.output, monitor.mode);
    XRRDestroyMode(x, monitor.mode);
    XSync(x, False);
    // Zeroed so that a second detach does nothing and the output no longer counts as taken.
    monitor.output = monitor.crtc = monitor.mode = 0;
}

bool RandrMonitors::pointerReachesLocked(const ScreenArea& area) {
    // The server lets the pointer float where the outputs' areas do not
    // touch one another; else it keeps it on them.
    if (!connection_->usable()) return false;
    ::Display* x = connection_->x;
    Resources resources{XRRGetScreenResourcesCurrent(x, connection_->root)};
    if (!resources) return false;
    std::vector<ScreenArea> shown;
    for (int i = 0; i < resources->ncrtc; ++i) {
        CrtcInfo info{XRRGetCrtcInfo(x, resources.get(), resources->crtcs[i])};
        if (info && info->mode != None)
            shown.push_back(ScreenArea{info->x, info->y, static_cast<int>(info->width), static_cast<int>(info->height)});
    }
    // With no CRTC lit there is no output area to hold the pointer back.
    if (shown.empty()) return true;
    // An area lying wholly inside one lit CRTC is reachable however the others are arranged.
    for (const auto& crtc : shown)
        if (crtc.x <= area.x && crtc.y <= area.y && crtc.x + crtc.width >= area.x + area.width &&
            crtc.y + crtc.height >= area.y + area.height)
            return true;
    const auto touch = [](const ScreenArea& a, const ScreenArea& b) {
        // The comparison includes equality, so a shared edge or corner counts: areas spanning 0 to
        // 1920 and 1920 to 3840 touch, as 1920 <= 1920.
        return std::max(a.x, b.x) <= std::min(a.x + a.width, b.x + b.width) &&
               std::max(a.y, b.y) <= std::min(a.y + a.height, b.y + b.height);
    };
    // Walks from the first CRTC to every one connected to it by touching. With areas at 0 to 1920,
    // 1920 to 3840 and 5000 to 6000 on one row, the third stays unreached, so the answer is true.
    std::vector<bool> reached(shown.size(), false);
    std::vector<std::size_t> next{0};
    reached[0] = true;
    while (!next.empty()) {
        const std::size_t at = next.back();
        next.pop_back();
        for (std::size_t i = 0; i < shown.size(); ++i)
            if (!reached[i] && touch(shown[at], shown[i])) {
                reached[i] = true;
                next.push_back(i);
            }
    }
    return std::find(reached.begin(), reached.end(), false) != reached.end();
}

void RandrMonitors::deleteLocked(const std::string& name) {
    if (!connection_->usable()) return;
    // True means the atom is only looked up, not created; a name the server has never seen cannot
    // belong to a monitor, so there is nothing to delete.
    const Atom atom = XInternAtom(connection_->x, name.c_str(), True);
    if (atom == None) return;
    XRRDeleteMonitor(connection_->x, connection_->root, atom);
    XSync(connection_->x, False);
}

std::pair<int, int> RandrMonitors::neededLocked(const std::vector<Ours>& ours) const {
    // Starts from the user's own size, so the screen never shrinks below it. A base of 1920x1080
    // with a 1280x1440 monitor at x 1920 needs 3200x1440; with no monitors the result is the base.
    int width = base_ ? base_->width : 0, height = base_ ? base_->height : 0;
    for (const auto& monitor : ours) {
        width = std::max(width, monitor.area.x + monitor.area.width);
        height = std::max(height, monitor.area.y + monitor.area.height);
    }
    return {width, height};
}

// Takes the list as an argument so that add and place can record the planned state while ours_
// still holds the current one.
bool RandrMonitors::recordLocked(const std::vector<Ours>& ours) {
    const std::string name = recordName(displayName_);
    try {
        if (ours.empty() || !base_) {
            recordFolder::remove(recordFolder_, name);
            return true;
        }
        nlohmann::json record;
        record["display"] = displayName_;
        // The size from before the first monitor, not the present one, so every rewrite keeps the
        // size to return to.
        record["width"] = base_->width;
        record["height"] = base_->height;
        record["monitors"] = nlohmann::json::array();
        for (const auto& monitor : ours) record["monitors"].push_back(monitor.name);
        const std::string text = record.dump();
        recordFolder::prepare(recordFolder_);
        recordFolder::writeWhole(recordFolder_, name,
                                 ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void RandrMonitors::releaseModesLocked(const std::string& monitorName) {
    if (!connection_->usable()) return;
    ::Display* x = connection_->x;
    Resources resources{XRRGetScreenResourcesCurrent(x, connection_->root)};
    if (!resources) return;
    // The closing dash keeps "TESSARY-7" from matching the modes of "TESSARY-71".
    const std::string prefix = monitorName + "-";
    std::vector<RRMode> modes;
    for (int i = 0; i < resources->nmode; ++i)
        if (std::string(resources->modes[i].name, resources->modes[i].nameLength).rfind(prefix, 0) == 0)
            modes.push_back(resources->modes[i].id);
    if (modes.empty()) return;
    const auto ours = [&](RRMode mode) { return std::find(modes.begin(), modes.end(), mode) != modes.end(); };
    // Works from the server's lists because the process that made these modes is gone and ours_
    // knows nothing of them. CRTCs are switched off first, then outputs drop the modes, and only
    // then can they be destroyed.
    for (int i = 0; i < resources->ncrtc; ++i) {
        CrtcInfo crtc{XRRGetCrtcInfo(x, resources.get(), resources->crtcs[i])};
        if (crtc && ours(crtc->mode))
            XRRSetCrtcConfig(x, resources.get(), resources->crtcs[i], CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
    }
    for (int i = 0; i < resources->noutput; ++i) {
        OutputInfo info{XRRGetOutputInfo(x, resources.get(), resources->outputs[i])};
        for (int m = 0; info && m < info->nmode; ++m)
            if (ours(info->modes[m])) XRRDeleteOutputMode(x, resources->outputs[i], info->modes[m]);
    }
    for (const RRMode mode : modes) XRRDestroyMode(x, mode);
    XSync(x, False);
}

void RandrMonitors::putBackRecordedLocked(std::string& note) {
    const std::string name = recordName(displayName_);
    const auto read = recordFolder::readCapped(recordFolder_, name, maxRecordBytes);
    // No record is the usual case; note is left untouched.
    if (!read) return;
    if (!read->ownedSafely) {
        note = "the record of an earlier run's monitors is not safely ours; left as it is";
        return;
    }
    // Exceptions are turned off, so broken text yields a value that is not an object and fails the
    // test below. That test comes first there because value() throws on anything else.
    const auto record = nlohmann::json::parse(read->data.begin(), read->data.end(), nullptr, false);
    const bool wellFormed = record.is_object() && record.value("display", std::string()) == displayName_ &&
                            record.contains("width") && record["width"].is_number_integer() &&
                            record.contains("height") && record["height"].is_number_integer() &&
                            record.contains("monitors") && record["monitors"].is_array();
    if (wellFormed) {
        const auto listed = listedLocked();
        int removed = 0;
        for (const auto& monitor : record["monitors"]) {
            if (!monitor.is_string()) continue;
            const std::string monitorName = monitor.get<std::string>();
            if (!monitorName.starts_with(monitorPrefix)) continue;
            // Outputs that still show a mode of the monitor are turned off,
            // and its modes go.
            releaseModesLocked(monitorName);
            const bool present = std::any_of(listed.begin(), listed.end(),
                                             [&](const ListedMonitor& m) { return m.name == monitorName; });
            // The modes are released even when the monitor itself is no longer listed; only
            // monitors really present are counted for the note.
            if (!present) continue;
            deleteLocked(monitorName);
            ++removed;
        }
        const int width = record["width"].get<int>(), height = record["height"].get<int>();
        // The recorded size is tried only if it lies within the server's limits; otherwise the
        // screen keeps its current size and the note says so.
        const bool sized = width > 0 && height > 0 && width <= maxWidth_ && height <= maxHeight_ &&
                           setScreenLocked(width, height);
        note = "put back the X screen of " + displayName_ + " as an earlier run left it: " +
               (sized ? sizeText(width, height) + " px" : std::string("its size left as it is")) + ", " +
               std::to_string(removed) + (removed == 1 ? " monitor" : " monitors") + " taken away";
    } else {
        note = "the record of an earlier run's monitors could not be read; dropped";
    }
    // Dropped whether it was applied or unreadable. A failed removal does not stop the open.
    try {
        recordFolder::remove(recordFolder_, name);
    } catch (const std::system_error&) {
    }
}

std::optional<ScreenArea> RandrMonitors::add(const std::string& name, int width, int height, std::string& reason) {
    std::lock_guard guard(serverLock_);
    const auto now = screenLocked();
    if (!now) {
        reason = "the X server " + displayName_ + " went away";
        return std::nullopt;
    }
    // Kept for undo: empty when this would be the first monitor, so a failed first add leaves no
    // base behind.
    const auto before = base_;
    // Taken only for the first monitor; later the screen is already grown and would give too large
    // a size to return to.
    if (!base_) base_ = *now;
    int x = base_->width;
    // Goes right of the furthest monitor and does not fill gaps. On a 1920 wide base with monitors
    // of 1280 and 800 the next starts at 4000, even if the first of them was removed.
    for (const auto& monitor : ours_) x = std::max(x, monitor.area.x + monitor.area.width);
    const ScreenArea area{x, 0, width, height};
    auto next = ours_;
    Ours adding;
    adding.name = name;
    adding.area = area;
    next.push_back(std::move(adding));
    const auto [needWidth, needHeight] = neededLocked(next);
    // base_ is restored before the record is rewritten, since recordLocked reads it; with no
    // monitors left the record is removed. Screen and outputs are not touched here, so callers
    // revert those first.
    const auto undo = [&](const std::string& why) -> std::optional<ScreenArea> {
        base_ = before;
        recordLocked(ours_);
        reason = why;
        return std::nullopt;
    };
    if (width < 1 || height < 1 || needWidth > maxWidth_ || needHeight > maxHeight_)
        return undo("the X screen of " + displayName_ + " cannot grow to " + sizeText(needWidth, needHeight) +
                    " (its largest is " + sizeText(maxWidth_, maxHeight_) + ")");
    // Written before the change, so a run killed halfway is put back.
    if (!recordLocked(next)) return undo("no record of the change could be written in " + recordFolder_.string());
    if (!setScreenLocked(needWidth, needHeight))
        return undo("the X server " + displayName_ + " refused to grow its screen to " +
                    sizeText(needWidth, needHeight));
    Ours& added = next.back();
    // Without a spare output the bare area is accepted if the pointer can reach it. The test runs
    // after the screen has grown.
    if (!attachLocked(added) && !pointerReachesLocked(area)) {
        setScreenLocked(neededLocked(ours_).first, neededLocked(ours_).second);
        return undo("the X server " + displayName_ +
                    " keeps the pointer on its outputs and has no spare output for the monitor");
    }
    if (!declareLocked(added)) {
        detachLocked(added);
        deleteLocked(name);
        setScreenLocked(neededLocked(ours_).first, neededLocked(ours_).second);
        return undo("the X server " + displayName_ + " refused the monitor");
    }
    ours_ = std::move(next);
    return area;
}

bool RandrMonitors::place(const std::string& name, const ScreenArea& area) {
    std::lock_guard guard(serverLock_);
    const auto mine = std::find_if(ours_.begin(), ours_.end(), [&](const Ours& m) { return m.name == name; });
    if (mine == ours_.end() || area.x < 0 || area.y < 0 || area.width < 1 || area.height < 1) return false;
    if (mine->area == area) return true;
    // Its own entry is skipped, since the new area may overlap the old one.
    for (const auto& listed : listedLocked())
        if (listed.name != name && listed.area.overlaps(area)) return false;
    auto next = ours_;
    Ours& moved = next[static_cast<std::size_t>(mine - ours_.begin())];
    moved.area = area;
    const auto [needWidth, needHeight] = neededLocked(next);
    if (needWidth > maxWidth_ || needHeight > maxHeight_) return false;
    const auto now = screenLocked();
    if (!now) return false;
    // Grown first so the monitor never lies outside the screen; shrunk after.
    if (!setScreenLocked(std::max(now->width, needWidth), std::max(now->height, needHeight))) return false;
    // Read before detachLocked clears it. A monitor that had an output must get one again; only
    // one that was already a bare area may stay so.
    const bool hadOutput = mine->output != 0;
    detachLocked(*mine);
    // The copy was made before the detach and still carries the old IDs, which the undo path would
    // otherwise try to release again.
    moved.output = moved.crtc = moved.mode = 0;
    const bool shown = attachLocked(moved) || (!hadOutput && pointerReachesLocked(area));
    if (!shown || !recordLocked(next) || !declareLocked(moved)) {
        // Back where it was, as it was.
        detachLocked(moved);
        // The old output was given up above, so the former area is attached anew, with a freshly
        // created mode.
        attachLocked(*mine);
        declareLocked(*mine);
        recordLocked(ours_);
        setScreenLocked(neededLocked(ours_).first, neededLocked(ours_).second);
        return false;
    }
    ours_ = std::move(next);
    setScreenLocked(needWidth, needHeight);
    return true;
}

void RandrMonitors::remove(const std::string& name) {
    std::lock_guard guard(serverLock_);
    const auto mine = std::find_if(ours_.begin(), ours_.end(), [&](const Ours& m) { return m.name == name; });
    if (mine == ours_.end()) return;
    // Detached before the erase, which invalidates the iterator and drops the IDs needed to
    // release the output.
    detachLocked(*mine);
    ours_.erase(mine);
    deleteLocked(name);
    const auto [width, height] = neededLocked(ours_);
    setScreenLocked(width, height);
    recordLocked(ours_);
    // Cleared last, because the size computed above starts from it. The next add then takes the
    // screen's size afresh, including any change the user made meanwhile.
    if (ours_.empty()) base_.reset();
}

}  // namespace platform
