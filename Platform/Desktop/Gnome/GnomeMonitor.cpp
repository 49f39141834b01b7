#include "Platform/Desktop/Gnome/GnomeMonitor.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

using namespace std::chrono_literals;

constexpr const char* displayConfigName = "org.gnome.Mutter.DisplayConfig";
constexpr const char* displayConfigPath = "/org/gnome/Mutter/DisplayConfig";
// Our monitors' numbers in the registry, apart from the X servers' ones.
constexpr std::uint32_t gnomeBase = 20000;

constexpr auto answerTime = 5000ms;
constexpr auto comeUpTime = 8000ms;
// How long a resized monitor's first picture may take before it is asked for.
constexpr auto firstPictureTime = 300ms;
// And how long the one it is asked for may take (a still screen past that
// shows its last picture until something on it is drawn).
constexpr auto redrawTime = 2000ms;

}  // namespace

std::optional<std::vector<GnomeMonitorState>> gnomeMonitors(GnomeBus& bus) {
    std::string error;
    const auto reply = bus.callAndWait({displayConfigName, displayConfigPath, displayConfigName, "GetCurrentState", {}},
                                       answerTime, error);
    if (!reply || !g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})")))
        return std::nullopt;
    std::vector<GnomeMonitorState> found;
    GVariant* monitors = g_variant_get_child_value(reply.get(), 1);
    for (gsize i = 0; i < g_variant_n_children(monitors); ++i) {
        GVariant* monitor = g_variant_get_child_value(monitors, i);
        GnomeMonitorState state;
        const char* connector = nullptr;
        g_variant_get_child(monitor, 0, "(&ssss)", &connector, nullptr, nullptr, nullptr);
        state.connector = connector;
        GVariant* modes = g_variant_get_child_value(monitor, 1);
        for (gsize k = 0; k < g_variant_n_children(modes); ++k) {
            GVariant* mode = g_variant_get_child_value(modes, k);
            GVariant* properties = g_variant_get_child_value(mode, 6);
            gboolean current = FALSE;
            if (g_variant_lookup(properties, "is-current", "b", &current) && current) {
                const char* id = nullptr;
                g_variant_get_child(mode, 0, "&s", &id);
                state.modeID = id;
                g_variant_get_child(mode, 1, "i", &state.pixelWidth);
                g_variant_get_child(mode, 2, "i", &state.pixelHeight);
            }
            g_variant_unref(properties);
            g_variant_unref(mode);
        }
        g_variant_unref(modes);
        g_variant_unref(monitor);
        found.push_back(state);
    }
    g_variant_unref(monitors);
    GVariant* logical = g_variant_get_child_value(reply.get(), 2);
    for (gsize i = 0; i < g_variant_n_children(logical); ++i) {
        GVariant* entry = g_variant_get_child_value(logical, i);
        gint x = 0, y = 0;
        gdouble scale = 1;
        gboolean primary = FALSE;
        guint32 transform = 0;
        g_variant_get_child(entry, 3, "u", &transform);
        g_variant_get_child(entry, 0, "i", &x);
        g_variant_get_child(entry, 1, "i", &y);
        g_variant_get_child(entry, 2, "d", &scale);
        g_variant_get_child(entry, 4, "b", &primary);
        GVariant* members = g_variant_get_child_value(entry, 5);
        for (gsize k = 0; k < g_variant_n_children(members); ++k) {
            const char* connector = nullptr;
            g_variant_get_child(members, k, "(&ssss)", &connector, nullptr, nullptr, nullptr);
            for (auto& state : found)
                if (state.connector == connector) {
                    state.x = x;
                    state.y = y;
                    state.scale = scale;
                    state.primary = primary;
                    state.transform = transform;
                    state.laidOut = true;
                }
        }
        g_variant_unref(members);
        g_variant_unref(entry);
    }
    g_variant_unref(logical);
    return found;
}

namespace {

// The monitors this process made, by connector, with their numbers in the
// display registry, whose arrangement follows the compositor's layout.
struct OurMonitors {
    std::mutex lock;
    std::map<std::string, std::uint32_t> byConnector;
};

OurMonitors& ours() {
    static OurMonitors shared;
    return shared;
}

// Writes where the compositor lays each of our monitors out into the
// registry (it lays the others out anew when one comes or goes).
void followLayout(GnomeBus& bus) {
    std::map<std::string, std::uint32_t> listed;
    {
        std::lock_guard guard(ours().lock);
        listed = ours().byConnector;
    }
    if (listed.empty()) return;
    const auto now = gnomeMonitors(bus);
    if (!now) return;
    for (const auto& monitor : *now)
        if (const auto found = listed.find(monitor.connector); found != listed.end() && monitor.laidOut)
            DisplayRegistry::noteOrigin(found->second, monitor.x, monitor.y);
}

struct LaidOut {
    int x, y, width, height;
};

// Whether two monitors share a piece of edge (a corner is not enough).
bool adjoin(const LaidOut& a, const LaidOut& b) {
    const bool sideBySide = a.x + a.width == b.x || b.x + b.width == a.x;
    const bool stacked = a.y + a.height == b.y || b.y + b.height == a.y;
    const bool overlapY = a.y < b.y + b.height && b.y < a.y + a.height;
    const bool overlapX = a.x < b.x + b.width && b.x < a.x + a.width;
    return (sideBySide && overlapY) || (stacked && overlapX);
}

// The compositor takes only a layout whose monitors hang together. Each
// group cut off from the primary monitor's moves whole (keeping its own
// arrangement) to the right edge of what hangs together so far, tops
// aligned: so a second display put beside a first that lies apart from the
// user's screens takes the first along.
void keepTogether(std::vector<LaidOut>& monitors, std::size_t primary) {
    std::vector<int> group(monitors.size(), -1);
    int groups = 0;
    for (std::size_t start = 0; start < monitors.size(); ++start) {
        if (group[start] >= 0) continue;
        std::vector<std::size_t> reach{start};
        group[start] = groups;
        while (!reach.empty()) {
            const auto at = reach.back();
            reach.pop_back();
            for (std::size_t other = 0; other < monitors.size(); ++other)
                if (group[other] < 0 && adjoin(monitors[at], monitors[other])) {
                    group[other] = groups;
                    reach.push_back(other);
                }
        }
        ++groups;
    }
    const int together = group[primary];
    const auto extent = [&](int g, int& left, int& top, int& right) {
        left = top = std::numeric_limits<int>::max();
        right = std::numeric_limits<int>::min();
        for (std::size_t i = 0; i < monitors.size(); ++i)
            if (group[i] == g) {
                left = std::min(left, monitors[i].x);
                top = std::min(top, monitors[i].y);
                right = std::max(right, monitors[i].x + monitors[i].width);
            }
    };
    for (int g = 0; g < groups; ++g) {
        if (g == together) continue;
        int left, top, right, togetherLeft, togetherTop, togetherRight;
        extent(g, left, top, right);
        extent(together, togetherLeft, togetherTop, togetherRight);
        for (std::size_t i = 0; i < monitors.size(); ++i)
            if (group[i] == g) {
                monitors[i].x += togetherRight - left;
                monitors[i].y += togetherTop - top;
                group[i] = together;
            }
    }
}

// Applies the layout as it is with one monitor changed: placed at `at` (set
// to where it went), or at `scale`.
bool configureGnomeMonitor(GnomeBus& bus, const std::string& connector, std::pair<int, int>* at,
                           std::optional<double> scale, std::string& error) {
    const auto reply = bus.callAndWait({displayConfigName, displayConfigPath, displayConfigName, "GetCurrentState", {}},
                                       answerTime, error);
    const auto monitors = gnomeMonitors(bus);
    if (!reply || !monitors) {
        if (error.empty()) error = "the compositor does not list its monitors";
        return false;
    }
    std::uint32_t serial = 0;
    g_variant_get_child(reply.get(), 0, "u", &serial);
    // One logical monitor for each monitor (as the compositor lays virtual
    // monitors out), this one moved; laid out in pixels.
    std::vector<GnomeMonitorState> shown;
    std::vector<LaidOut> places;
    std::size_t moved = 0, primary = 0;
    bool found = false;
    for (const auto& m : *monitors) {
        if (!m.laidOut || m.modeID.empty()) continue;
        if (m.connector == connector) {
            found = true;
            moved = shown.size();
        }
        if (m.primary) primary = shown.size();
        shown.push_back(m);
        places.push_back({m.x, m.y, m.pixelWidth, m.pixelHeight});
    }
    if (!found) {
        error = "the monitor is not laid out";
        return false;
    }
    if (at) {
        places[moved].x = at->first;
        places[moved].y = at->second;
        keepTogether(places, primary);
        *at = {places[moved].x, places[moved].y};
    }
    GVariantBuilder logical;
    g_variant_builder_init(&logical, G_VARIANT_TYPE("a(iiduba(ssa{sv}))"));
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const auto& m = shown[i];
        GVariantBuilder members;
        g_variant_builder_init(&members, G_VARIANT_TYPE("a(ssa{sv})"));
        g_variant_builder_add(&members, "(ss@a{sv})", m.connector.c_str(), m.modeID.c_str(),
                              g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
        g_variant_builder_add(&logical, "(iidub@a(ssa{sv}))", places[i].x, places[i].y,
                              i == moved && scale ? *scale : m.scale, m.transform, m.primary ? TRUE : FALSE,
                              g_variant_builder_end(&members));
    }
    constexpr std::uint32_t temporary = 1;  // for this login session only
    const auto applied = bus.callAndWait(
        {displayConfigName, displayConfigPath, displayConfigName, "ApplyMonitorsConfig",
         Variant::take(g_variant_new("(uu@a(iiduba(ssa{sv}))@a{sv})", serial, temporary, g_variant_builder_end(&logical),
                                     g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)))},
        answerTime, error);
    return static_cast<bool>(applied);
}

}  // namespace

bool placeGnomeMonitor(GnomeBus& bus, const std::string& connector, int& x, int& y, std::string& error) {
    std::pair<int, int> at{x, y};
    if (!configureGnomeMonitor(bus, connector, &at, std::nullopt, error)) return false;
    x = at.first;
    y = at.second;
    return true;
}

bool scaleGnomeMonitor(GnomeBus& bus, const std::string& connector, double scale, std::string& error) {
    return configureGnomeMonitor(bus, connector, nullptr, scale, error);
}

std::unique_ptr<GnomeMonitor> GnomeMonitor::make(std::shared_ptr<GnomeBus> bus, const Parameters& parameters,
                                                 std::string& error) {
    std::unique_ptr<GnomeMonitor> made(new GnomeMonitor());
    made->bus_ = bus;
    made->parameters_ = parameters;
    const auto before = gnomeMonitors(*bus);
    if (!before) {
        error = "the compositor does not list its monitors";
        return nullptr;
    }
    made->session_ = MutterSession::start(bus, true, answerTime, error);
    if (!made->session_) return nullptr;
    made->stream_ = PipeWireStream::open(*made->session_->nodeID(), parameters.pixelWidth, parameters.pixelHeight,
                                         parameters.fps, error);
    if (!made->stream_) return nullptr;
    if (!made->stream_->waitForSize(parameters.pixelWidth, parameters.pixelHeight, comeUpTime)) {
        error = "the virtual monitor's stream did not settle at " + std::to_string(parameters.pixelWidth) + "x" +
                std::to_string(parameters.pixelHeight);
        return nullptr;
    }
    // Ours is the monitor that was not there before.
    const auto deadline = std::chrono::steady_clock::now() + comeUpTime;
    while (made->connector_.empty() && std::chrono::steady_clock::now() < deadline) {
        if (const auto now = gnomeMonitors(*bus))
            for (const auto& monitor : *now) {
                bool old = false;
                for (const auto& earlier : *before) old = old || earlier.connector == monitor.connector;
                if (!old && monitor.pixelWidth == parameters.pixelWidth && monitor.pixelHeight == parameters.pixelHeight)
                    made->connector_ = monitor.connector;
            }
        if (made->connector_.empty()) std::this_thread::sleep_for(50ms);
    }
    if (made->connector_.empty()) {
        error = "the compositor did not show the virtual monitor";
        return nullptr;
    }
    made->width_ = parameters.pixelWidth;
    made->height_ = parameters.pixelHeight;
    made->entry_ = DisplayRegistry::claimFree(gnomeBase);
    if (!made->entry_) {
        error = "no display number is free";
        return nullptr;
    }
    made->id_ = made->entry_->id();
    made->publish();
    // The registry's arrangement is the compositor's layout, and a display
    // moved in the registry (a second display put beside the first) moves
    // in the layout.
    {
        std::lock_guard guard(ours().lock);
        ours().byConnector[made->connector_] = made->id_;
    }
    followLayout(*bus);
    made->entry_->setMover([bus, connector = made->connector_, failure = made->placeFailure_](double& x, double& y) {
        std::string error;
        int atX = static_cast<int>(std::lround(x)), atY = static_cast<int>(std::lround(y));
        const bool placed = placeGnomeMonitor(*bus, connector, atX, atY, error);
        {
            std::lock_guard guard(failure->lock);
            failure->why = placed ? "" : error;
        }
        if (!placed) return false;
        x = atX;
        y = atY;
        // Others of ours may have moved along.
        followLayout(*bus);
        return true;
    });
    return made;
}

void GnomeMonitor::publish() {
    DisplayDescription description;
    description.id = entry_->id();
    description.vendor = parameters_.vendor;
    description.serial = parameters_.serial;
    description.product = 1;
    description.pixelWidth = width_;
    description.pixelHeight = height_;
    // The compositor lays its monitors out in pixels whatever their scale.
    description.pointWidth = width_;
    description.pointHeight = height_;
    description.refreshRate = parameters_.fps;
    description.backingScale = static_cast<int>(scale_);
    description.name = parameters_.name;
    description.owner = ::getpid();
    entry_->publish(description);
}

GnomeMonitor::~GnomeMonitor() {
    if (!connector_.empty()) {
        std::lock_guard guard(ours().lock);
        ours().byConnector.erase(connector_);
    }
    // The stream first, so nothing is read from a monitor on its way out.
    stream_.reset();
    session_.reset();
}

bool GnomeMonitor::resize(int pixelWidth, int pixelHeight, int fps) {
    if (!isOnline()) return false;
    stream_->resize(pixelWidth, pixelHeight, fps);
    if (!stream_->waitForSize(pixelWidth, pixelHeight, comeUpTime)) return false;
    // The compositor draws the resized monitor at once, often before the
    // stream has its buffers of the new size, and a still screen then sends
    // nothing more: the layout applied again as it is makes it draw the
    // monitor anew.
    if (!stream_->waitForPicture(firstPictureTime)) {
        std::string error;
        configureGnomeMonitor(*bus_, connector_, nullptr, std::nullopt, error);
        stream_->waitForPicture(redrawTime);
    }
    width_ = pixelWidth;
    height_ = pixelHeight;
    parameters_.fps = fps;
    if (entry_) publish();
    return true;
}

std::optional<Rect> GnomeMonitor::layout() {
    if (const auto now = gnomeMonitors(*bus_))
        for (const auto& monitor : *now)
            if (monitor.connector == connector_ && monitor.laidOut)
                return Rect{static_cast<double>(monitor.x), static_cast<double>(monitor.y),
                            static_cast<double>(monitor.pixelWidth), static_cast<double>(monitor.pixelHeight)};
    return std::nullopt;
}

bool GnomeMonitor::place(int x, int y, std::string& error) {
    if (!isOnline() || !entry_) {
        error = "the monitor is gone";
        return false;
    }
    if (DisplayRegistry::setOrigin(id_, x, y)) return true;
    std::lock_guard guard(placeFailure_->lock);
    error = placeFailure_->why.empty() ? "the display registry kept no place" : placeFailure_->why;
    return false;
}

bool GnomeMonitor::setScale(double scale) {
    if (scale == scale_) return true;
    std::string error;
    if (!isOnline() || !scaleGnomeMonitor(*bus_, connector_, scale, error)) return false;
    scale_ = scale;
    if (entry_) publish();
    return true;
}

namespace {

class StreamCursorSource final : public CursorSource {
public:
    StreamCursorSource(std::shared_ptr<const StreamCursor> cursor, int scale) : cursor_(std::move(cursor)), scale_(scale) {}
    std::optional<std::int32_t> seed() override { return static_cast<std::int32_t>(cursor_->serial()); }
    std::optional<CursorImage> current() override {
        const auto image = cursor_->image();
        if (!image) return std::nullopt;
        CursorImage shown = *image;
        shown.scale = scale_;
        return shown;
    }

private:
    std::shared_ptr<const StreamCursor> cursor_;
    int scale_;
};

}  // namespace

std::unique_ptr<CursorSource> GnomeMonitor::cursorSource() {
    return std::make_unique<StreamCursorSource>(stream_->cursor(), scale_ >= 2 ? 2 : 1);
}

bool GnomeMonitor::stop() {
    if (!stopped_) {
        stopped_ = true;
        stream_->stopDelivery();
        session_->stop(answerTime);
    }
    const auto deadline = std::chrono::steady_clock::now() + 5000ms;
    while (true) {
        const auto now = gnomeMonitors(*bus_);
        bool listed = false;
        if (now)
            for (const auto& monitor : *now) listed = listed || monitor.connector == connector_;
        if (!listed) {
            entry_.reset();  // off the registry's list with it
            {
                std::lock_guard guard(ours().lock);
                ours().byConnector.erase(connector_);
            }
            // The compositor lays the others out anew.
            followLayout(*bus_);
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
}

}  // namespace platform
