/*
 * Builds a private desktop session out of child processes and drives GTK scripts on it. The
 * constructor starts the bus, then the optional accessibility bus, PipeWire, WirePlumber and
 * Mutter, and waits at the points where a later program needs an earlier one. environment() ties
 * them together: the programs after the bus, the test windows and, through enter(), this process
 * take their folders and addresses from it. Failures end up as text in error_ and the destructor
 * ends whatever had started. The D-Bus helpers open a fresh connection for each check and turn
 * errors into empty results.
 */
#include "tests/support/GnomeSession.hpp"

#include "tests/support/TestData.hpp"
#include "tests/support/WaitUntil.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace tessary_test {

using namespace std::chrono_literals;

namespace {

// Looks the program up as a shell does, where an empty PATH entry means the current folder.
// "/usr/bin::/bin" is tried as /usr/bin, then ".", then /bin.
std::optional<std::string> onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "/usr/bin:/bin";
    // The <= gives a trailing colon its empty entry: for "/bin:" the second round starts at 5,
    // equal to the size, and tries ".".
    for (std::size_t start = 0; start <= rest.size();) {
        const auto end = rest.find(':', start);
        const std::string folder = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const auto candidate = std::filesystem::path(folder.empty() ? "." : folder) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// A connection of its own rather than GLib's shared session bus, which would follow this process's
// environment. The message bus flag makes GLib say Hello, without which a bus daemon refuses
// further calls. Empty when the connection fails; the error text is dropped.
std::unique_ptr<GDBusConnection, Unref> connect(const std::string& address) {
    GError* error = nullptr;
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* made = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &error);
    if (error) g_error_free(error);
    return std::unique_ptr<GDBusConnection, Unref>(made);
}

// Takes over a floating `arguments`, as GLib's call does, so callers pass g_variant_new() directly
// and free nothing. Null on an error or after 3 seconds. NO_AUTO_START keeps a mere question from
// launching the service it asks about.
Variant call(GDBusConnection* bus, const char* name, const char* path, const char* interface, const char* method,
             GVariant* arguments) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, name, path, interface, method, arguments, nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, 3000, nullptr, &error);
    if (error) g_error_free(error);
    return Variant(reply);
}

constexpr const char* accessibilityLauncher = "/usr/libexec/at-spi-bus-launcher";

// Asks the bus daemon itself, so the answer does not depend on the named service being responsive.
// No reply counts as not owned, which lets a polling caller simply try again.
bool owned(GDBusConnection* bus, const char* name) {
    auto reply = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                      g_variant_new("(s)", name));
    gboolean has = FALSE;
    if (reply) g_variant_get(reply.get(), "(b)", &has);
    return has;
}

}  // namespace

// Python is checked at its fixed path because GnomeTestWindow spawns exactly that one, whatever
// PATH says. The accessibility launcher is not covered here; the constructor checks it only when
// it is asked for.
std::optional<std::string> GnomeSession::missingProgram() {
    for (const char* program : {"dbus-daemon", "pipewire", "wireplumber", "mutter"})
        if (!onPath(program)) return std::string(program);
    if (::access("/usr/bin/python3", X_OK) != 0) return std::string("/usr/bin/python3");
    return std::nullopt;
}

// Needs runtime_, busAddress_ and wayland_ filled in, since environment() is read at this moment.
// On failure it returns null and records the reason, unless error_ already holds an earlier one.
std::unique_ptr<platform::Process> GnomeSession::start(const std::string& program,
                                                       const std::vector<std::string>& arguments) {
    platform::Process::Options options;
    options.diesWithParent = true;
    options.ownProcessGroup = true;
    // What they start (the accessibility launcher its bus) goes with a test
    // that crashed too.
    options.groupDiesWithParent = true;
    options.discardOutput = true;
    for (const auto& [name, value] : environment()) options.environment.push_back(name + "=" + value);
    std::string failure;
    // A bare name is dereferenced unchecked, so it must be one that missingProgram() has found;
    // add new programs to that list first. A name with a slash is taken as a path.
    const auto path = program.find('/') == std::string::npos ? *onPath(program) : program;
    auto made = platform::Process::spawn(path, arguments, options, failure);
    if (!made && error_.empty()) error_ = program + ": " + failure;
    return made;
}

// Each step that fails sets error_ and returns instead of throwing. The object is then still
// complete, so its destructor runs and ends the processes already started.
GnomeSession::GnomeSession(int width, int height, bool accessibility) : accessibility_(accessibility) {
    if (const auto missing = missingProgram()) {
        error_ = "no " + *missing;
        return;
    }
    runtime_ = (folder_ / "runtime").string();
    std::filesystem::create_directories(runtime_);
    ::chmod(runtime_.c_str(), 0700);
    // These names must match the XDG folders that environment() gives out.
    for (const char* sub : {"config", "data", "cache", "state"}) std::filesystem::create_directories(folder_ / sub);
    wayland_ = "tessary-wayland-0";

    // The bus first: it prints its address once it listens.
    {
        platform::Process::Options options;
        options.pipeOutput = true;
        options.diesWithParent = true;
        options.ownProcessGroup = true;
        options.environment = {"XDG_RUNTIME_DIR=" + runtime_, "HOME=" + folder_.path().string()};
        std::string failure;
        bus_ = platform::Process::spawn(*onPath("dbus-daemon"),
                                        {"--session", "--nofork", "--print-address=1",
                                         "--address=unix:path=" + runtime_ + "/bus"},
                                        options, failure);
        if (!bus_) {
            error_ = "dbus-daemon: " + failure;
            return;
        }
        // --print-address=1 writes to standard output, which is the pipe read here. The address is
        // taken from that line rather than put together from the path, as the daemon adds its own
        // guid to it.
        platform::LineReader said(bus_->releaseOutputFd());
        const auto address = said.next(5000ms);
        if (!address || address->empty()) {
            error_ = "the session bus did not come up";
            return;
        }
        busAddress_ = *address;
    }
    if (accessibility_) {
        if (::access(accessibilityLauncher, X_OK) != 0) {
            error_ = std::string("no ") + accessibilityLauncher;
            return;
        }
        accessibilityBus_ = start(accessibilityLauncher, {"--launch-immediately"});
        auto bus = connect(busAddress_);
        // The launcher is running well before its name is on the bus, so ownership of the name is
        // what counts as ready. This is settled before the other programs start.
        if (!accessibilityBus_ || !bus || !waitUntil([&] { return owned(bus.get(), "org.a11y.Bus"); }, 10000ms)) {
            if (error_.empty()) error_ = "the accessibility bus did not come up";
            return;
        }
    }
    pipewire_ = start("pipewire", {});
    // The socket file shows that PipeWire can be connected to. WirePlumber and Mutter are its
    // clients, so they start only after it exists.
    if (!pipewire_ || !waitUntil([&] { return std::filesystem::exists(runtime_ + "/pipewire-0"); }, 10000ms)) {
        if (error_.empty()) error_ = "pipewire did not come up";
        return;
    }
    wireplumber_ = start("wireplumber", {});
    // The size becomes one argument, so the default session passes "1920x1080". The display name
    // is fixed beforehand, which lets the wait below look for that very socket.
    mutter_ = start("mutter", {"--headless", "--wayland", "--no-x11", "--wayland-display=" + wayland_,
                               "--virtual-monitor", std::to_string(width) + "x" + std::to_string(height)});
    // start() has already put the reason into error_.
    if (!wireplumber_ || !mutter_) return;
    auto bus = connect(busAddress_);
    if (!bus) {
        error_ = "the session bus does not answer";
        return;
    }
    // Mutter takes its bus names and creates its Wayland socket at separate moments, so all four
    // are awaited; a test using one that is late would fail at random.
    const bool up = waitUntil(
        [&] {
            return owned(bus.get(), "org.gnome.Mutter.ScreenCast") && owned(bus.get(), "org.gnome.Mutter.RemoteDesktop") &&
                   owned(bus.get(), "org.gnome.Mutter.DisplayConfig") &&
                   std::filesystem::exists(runtime_ + "/" + wayland_);
        },
        20000ms);
    if (!up) error_ = "mutter did not come up on the session bus";
}

GnomeSession::~GnomeSession() {
    // Backwards, because a second enter() saves the values the first one set. With "x" saved first
    // and "y" later, "y" is written and then "x", so the oldest value stays.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else ::unsetenv(it->first.c_str());
    }
    // The compositor first, so that nothing it holds is torn from under it;
    // the bus last, with every service it started on demand.
    for (auto* process : {&mutter_, &wireplumber_, &pipewire_, &accessibilityBus_, &bus_})
        if (*process) (*process)->endGroup(3000ms);
}

// Built anew on each call from the current members, so before the bus has printed its address
// DBUS_SESSION_BUS_ADDRESS is empty.
std::map<std::string, std::string> GnomeSession::environment() const {
    const std::string home = folder_.path().string();
    return {
        {"XDG_RUNTIME_DIR", runtime_},
        {"DBUS_SESSION_BUS_ADDRESS", busAddress_},
        // Nothing of the machine's own buses or displays.
        {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + runtime_ + "/no-system-bus"},
        {"DISPLAY", ""},
        {"WAYLAND_DISPLAY", wayland_},
        {"PIPEWIRE_RUNTIME_DIR", runtime_},
        {"PULSE_SERVER", "unix:" + runtime_ + "/no-pulse"},
        {"HOME", home},
        {"XDG_CONFIG_HOME", home + "/config"},
        {"XDG_DATA_HOME", home + "/data"},
        {"XDG_CACHE_HOME", home + "/cache"},
        {"XDG_STATE_HOME", home + "/state"},
        {"GSETTINGS_BACKEND", "memory"},
        {"GDK_BACKEND", "wayland"},
        // GTK apps serve the accessibility bus only where the session has one.
        accessibility_ ? std::pair<std::string, std::string>{"GTK_MODULES", "gail:atk-bridge"}
                       : std::pair<std::string, std::string>{"NO_AT_BRIDGE", "1"},
    };
}

// Changes the whole process's environment, which is not synchronised with getenv() elsewhere, so
// call it before other threads run. Each old value is saved before it is overwritten, with nothing
// standing for a variable that was not set.
void GnomeSession::enter() {
    if (accessibility_) {
        // With accessibility, environment() does not name this variable, so the loop below would
        // leave an inherited one in place and GTK would keep its bridge off.
        const char* before = std::getenv("NO_AT_BRIDGE");
        saved_.emplace_back("NO_AT_BRIDGE", before ? std::optional<std::string>(before) : std::nullopt);
        ::unsetenv("NO_AT_BRIDGE");
    }
    for (const auto& [name, value] : environment()) {
        if (name == "HOME") continue;  // this process's own tools keep theirs
        const char* before = std::getenv(name.c_str());
        saved_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
        // An empty variable still counts as set for getenv(), so DISPLAY is removed instead.
        if (name == "DISPLAY") ::unsetenv("DISPLAY");
        else ::setenv(name.c_str(), value.c_str(), 1);
    }
}

// Joins two lists of the reply by connector name: the monitors give the pixel sizes, the logical
// monitors the position and scale. A monitor without a current mode keeps size 0x0, and one in no
// logical monitor keeps position 0,0 and scale 1.
std::optional<std::vector<GnomeSession::Monitor>> GnomeSession::monitors() const {
    auto bus = connect(busAddress_);
    if (!bus) return std::nullopt;
    auto reply = call(bus.get(), "org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                      "org.gnome.Mutter.DisplayConfig", "GetCurrentState", nullptr);
    if (!reply) return std::nullopt;
    std::vector<Monitor> found;
    GVariant* monitors = g_variant_get_child_value(reply.get(), 1);
    GVariant* logical = g_variant_get_child_value(reply.get(), 2);
    for (gsize i = 0; i < g_variant_n_children(monitors); ++i) {
        GVariant* monitor = g_variant_get_child_value(monitors, i);
        const char* connector = nullptr;
        // The & borrows the string from the variant, so it is copied into m before the monitor is
        // released. The null targets skip the other three strings.
        g_variant_get_child(monitor, 0, "(&ssss)", &connector, nullptr, nullptr, nullptr);
        Monitor m;
        m.connector = connector ? connector : "";
        GVariant* modes = g_variant_get_child_value(monitor, 1);
        for (gsize k = 0; k < g_variant_n_children(modes); ++k) {
            GVariant* mode = g_variant_get_child_value(modes, k);
            GVariant* properties = g_variant_get_child_value(mode, 6);
            gboolean current = FALSE;
            // The lookup fails where a mode lacks the property, so both the presence and the value
            // are tested.
            if (g_variant_lookup(properties, "is-current", "b", &current) && current) {
                g_variant_get_child(mode, 1, "i", &m.width);
                g_variant_get_child(mode, 2, "i", &m.height);
            }
            g_variant_unref(properties);
            g_variant_unref(mode);
        }
        g_variant_unref(modes);
        g_variant_unref(monitor);
        found.push_back(m);
    }
    for (gsize i = 0; i < g_variant_n_children(logical); ++i) {
        GVariant* entry = g_variant_get_child_value(logical, i);
        gint x = 0, y = 0;
        gdouble scale = 1;
        g_variant_get_child(entry, 0, "i", &x);
        g_variant_get_child(entry, 1, "i", &y);
        g_variant_get_child(entry, 2, "d", &scale);
        // A logical monitor can show on several connectors when mirrored; each of them then gets
        // the same position and scale.
        GVariant* members = g_variant_get_child_value(entry, 5);
        for (gsize k = 0; k < g_variant_n_children(members); ++k) {
            const char* connector = nullptr;
            g_variant_get_child(members, k, "(&ssss)", &connector, nullptr, nullptr, nullptr);
            for (auto& m : found)
                if (connector && m.connector == connector) {
                    m.x = x;
                    m.y = y;
                    m.scale = scale;
                }
        }
        g_variant_unref(members);
        g_variant_unref(entry);
    }
    g_variant_unref(logical);
    g_variant_unref(monitors);
    return found;
}

bool GnomeSession::setInputSource(const std::string& xkb) {
    GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
    // Looked up first because GSettings aborts the whole process when asked for a schema that is
    // not installed.
    GSettingsSchema* schema =
        schemas ? g_settings_schema_source_lookup(schemas, "org.gnome.desktop.input-sources", TRUE) : nullptr;
    if (!schema) return false;
    // The null backend means GLib's default one, which is where GSETTINGS_BACKEND takes effect.
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    GVariantBuilder sources;
    g_variant_builder_init(&sources, G_VARIANT_TYPE("a(ss)"));
    g_variant_builder_add(&sources, "(ss)", "xkb", xkb.c_str());
    // Replaces the whole list: "fr" leaves [('xkb', 'fr')]. The call takes over the floating value
    // from the builder, so only the settings and the schema are released below.
    const bool done = g_settings_set_value(settings, "sources", g_variant_builder_end(&sources));
    g_object_unref(settings);
    g_settings_schema_unref(schema);
    return done;
}

// ---------------------------------------------------------------------------

GnomeTestWindow::GnomeTestWindow(const GnomeSession& session, const std::string& name) {
    platform::Process::Options options;
    options.pipeInput = true;
    options.pipeOutput = true;
    options.diesWithParent = true;
    // The loop's `name` hides the parameter only within the loop; the script path below uses the
    // parameter again.
    for (const auto& [name, value] : session.environment()) options.environment.push_back(name + "=" + value);
    std::string failure;
    const std::string script = (projectRoot() / "tests" / "support" / name).string();
    process_ = platform::Process::spawn("/usr/bin/python3", {script}, options, failure);
    if (!process_) {
        error_ = "the test window: " + failure;
        return;
    }
    // Must exist before waitFor(), which returns nothing at once without a reader.
    output_ = std::make_unique<platform::LineReader>(process_->releaseOutputFd());
    if (!waitFor("READY", 15000ms)) error_ = "the test window did not come up";
}

// Asks first, then closes the input, so a script that reads to the end of its input can finish
// too. Only one still running after 2 seconds is ended.
GnomeTestWindow::~GnomeTestWindow() {
    if (!process_) return;
    command("quit");
    process_->closeInput();
    if (!process_->waitFor(2000ms)) process_->end(1000ms);
}

// One deadline covers all the lines read: with 15000 ms given and an unrelated line after 4000,
// the next read gets about 11000. Lines passed over are kept in said_ but are not matched by a
// later call, so wait for events in the order they are said.
std::optional<std::string> GnomeTestWindow::waitFor(const std::string& prefix, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (output_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        const auto line = output_->next(left);
        if (!line) return std::nullopt;
        said_.push_back(*line);
        if (line->rfind(prefix, 0) == 0) return line;
    }
    return std::nullopt;
}

// Adds the newline that ends a command. False when the process never started or the write failed.
bool GnomeTestWindow::command(const std::string& line) { return process_ && process_->write(line + "\n"); }

// Each line is followed by a bar, so READY and then "key a" give "READY|key a|".
std::string GnomeTestWindow::saidText() const {
    std::string all;
    for (const auto& line : said_) all += line + "|";
    return all;
}

pid_t GnomeTestWindow::pid() const { return process_ ? process_->pid() : -1; }

}  // namespace tessary_test
