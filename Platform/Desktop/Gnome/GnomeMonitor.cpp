#include "Platform/Desktop/Gnome/GnomeMonitor.hpp"

#include <gio/gio.h>

#include <cmath>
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

// Applies the layout as it is with one monitor changed: placed at `at`, or
// at `scale`.
bool configureGnomeMonitor(GnomeBus& bus, const std::string& connector, std::optional<std::pair<int, int>> at,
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
    // monitors out), this one moved.
    GVariantBuilder logical;
    g_variant_builder_init(&logical, G_VARIANT_TYPE("a(iiduba(ssa{sv}))"));
    bool found = false;
    for (const auto& m : *monitors) {
        if (!m.laidOut || m.modeID.empty()) continue;
        const bool moved = m.connector == connector;
        found = found || moved;
        GVariantBuilder members;
        g_variant_builder_init(&members, G_VARIANT_TYPE("a(ssa{sv})"));
        g_variant_builder_add(&members, "(ss@a{sv})", m.connector.c_str(), m.modeID.c_str(),
                              g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
        const int x = moved && at ? at->first : m.x, y = moved && at ? at->second : m.y;
        g_variant_builder_add(&logical, "(iidub@a(ssa{sv}))", x, y, moved && scale ? *scale : m.scale, m.transform,
                              m.primary ? TRUE : FALSE, g_variant_builder_end(&members));
    }
    if (!found) {
        g_variant_builder_clear(&logical);
        error = "the monitor is not laid out";
        return false;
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

bool placeGnomeMonitor(GnomeBus& bus, const std::string& connector, int x, int y, std::string& error) {
    return configureGnomeMonitor(bus, connector, std::make_pair(x, y), std::nullopt, error);
}

bool scaleGnomeMonitor(GnomeBus& bus, const std::string& connector, double scale, std::string& error) {
    return configureGnomeMonitor(bus, connector, std::nullopt, scale, error);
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
    if (const auto at = made->layout()) DisplayRegistry::setOrigin(made->id_, at->x, at->y);
    made->entry_->setMover([bus, connector = made->connector_, failure = made->placeFailure_](double x, double y) {
        std::string error;
        const bool placed = placeGnomeMonitor(*bus, connector, static_cast<int>(std::lround(x)),
                                              static_cast<int>(std::lround(y)), error);
        std::lock_guard guard(failure->lock);
        failure->why = placed ? "" : error;
        return placed;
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
    // The stream first, so nothing is read from a monitor on its way out.
    stream_.reset();
    session_.reset();
}

bool GnomeMonitor::resize(int pixelWidth, int pixelHeight, int fps) {
    if (!isOnline()) return false;
    stream_->resize(pixelWidth, pixelHeight, fps);
    if (!stream_->waitForSize(pixelWidth, pixelHeight, comeUpTime)) return false;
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
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
}

}  // namespace platform
