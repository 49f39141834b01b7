#include "Platform/Desktop/Power.hpp"

#include "Platform/Display/DisplayRegistry.hpp"
#include "Platform/Display/DisplayX11.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>
#include <dbus/dbus.h>

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

namespace platform {

std::optional<std::uint32_t> SimulatedPowerAssertions::create(PowerAssertionType type, const std::string& name) {
    if (refused_[type]) return std::nullopt;
    const std::uint32_t id = nextID_++;
    held_[id] = Held{type, name};
    ++created_;
    return id;
}

void SimulatedPowerAssertions::release(std::uint32_t id) {
    if (held_.erase(id)) ++released_;
}

bool SimulatedPowerAssertions::holds(PowerAssertionType type) const {
    return std::any_of(held_.begin(), held_.end(), [type](const auto& entry) { return entry.second.type == type; });
}

std::string SimulatedPowerAssertions::nameOf(PowerAssertionType type) const {
    for (const auto& [id, held] : held_)
        if (held.type == type) return held.name;
    return {};
}

// One X display kept awake through its own connection.
struct LinuxPowerAssertions::HeldDisplay {
    XTarget target;
    ::Display* connection = nullptr;
    bool dpmsWasOn = false;

    HeldDisplay(XTarget t, ::Display* c) : target(std::move(t)), connection(c) {}
    HeldDisplay(const HeldDisplay&) = delete;
    HeldDisplay& operator=(const HeldDisplay&) = delete;
    ~HeldDisplay() {
        if (!x11::brokenConnection(connection)) {
            if (dpmsWasOn) DPMSEnable(connection);
            XScreenSaverSuspend(connection, False);
            XSync(connection, False);
        }
        x11::close(connection);
    }
};

struct LinuxPowerAssertions::DisplayAssertion {
    std::vector<std::unique_ptr<HeldDisplay>> held;
};

std::vector<LinuxPowerAssertions::XTarget> LinuxPowerAssertions::userAndVirtualDisplays() {
    std::vector<XTarget> targets;
    if (const char* own = std::getenv("DISPLAY"); own && *own) targets.push_back({own, {}});
    for (const auto id : DisplayRegistry::online())
        if (const auto shown = DisplayRegistry::describe(id); shown && !shown->xDisplay.empty())
            targets.push_back({shown->xDisplay, shown->authFile});
    return targets;
}

LinuxPowerAssertions::LinuxPowerAssertions(Targets targets, Log log) : targets_(std::move(targets)), log_(std::move(log)) {}

LinuxPowerAssertions::~LinuxPowerAssertions() {
    for (const auto& [id, fd] : inhibitors_) ::close(fd);
}

bool LinuxPowerAssertions::holdDisplays(DisplayAssertion& assertion) {
    bool added = false;
    // A display gone since (its server ended) is let go.
    std::erase_if(assertion.held, [](const auto& held) { return x11::brokenConnection(held->connection); });
    for (auto& target : targets_ ? targets_() : std::vector<XTarget>{}) {
        const bool known = std::any_of(assertion.held.begin(), assertion.held.end(),
                                       [&](const auto& held) { return held->target == target; });
        if (known) continue;
        ::Display* connection = x11::open(target.display, target.authFile);
        if (!connection) continue;
        auto held = std::make_unique<HeldDisplay>(target, connection);
        int eventBase = 0, errorBase = 0;
        if (XScreenSaverQueryExtension(connection, &eventBase, &errorBase)) XScreenSaverSuspend(connection, True);
        if (DPMSQueryExtension(connection, &eventBase, &errorBase) && DPMSCapable(connection)) {
            CARD16 level = 0;
            BOOL enabled = False;
            if (DPMSInfo(connection, &level, &enabled) && enabled) {
                held->dpmsWasOn = true;
                DPMSDisable(connection);
            }
        }
        XSync(connection, False);
        assertion.held.push_back(std::move(held));
        added = true;
    }
    return added;
}

namespace {

// A "sleep:idle" block inhibitor from logind: its file descriptor, or the
// reason there is none.
std::optional<int> takeInhibitor(const std::string& why, std::string& problem) {
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
    if (!bus) {
        problem = error.message ? error.message : "no system bus";
        dbus_error_free(&error);
        return std::nullopt;
    }
    dbus_connection_set_exit_on_disconnect(bus, FALSE);
    std::optional<int> fd;
    DBusMessage* call = dbus_message_new_method_call("org.freedesktop.login1", "/org/freedesktop/login1",
                                                     "org.freedesktop.login1.Manager", "Inhibit");
    if (call) {
        const char* what = "sleep:idle";
        const char* who = "Tessary Host";
        const char* reason = why.c_str();
        const char* mode = "block";
        dbus_message_append_args(call, DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING, &who, DBUS_TYPE_STRING, &reason,
                                 DBUS_TYPE_STRING, &mode, DBUS_TYPE_INVALID);
        DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, 1000, &error);
        if (reply) {
            int received = -1;
            if (dbus_message_get_args(reply, &error, DBUS_TYPE_UNIX_FD, &received, DBUS_TYPE_INVALID) && received >= 0)
                fd = received;
            dbus_message_unref(reply);
        }
        dbus_message_unref(call);
    }
    if (!fd) problem = dbus_error_is_set(&error) && error.message ? error.message : "the login manager gave no inhibitor";
    dbus_error_free(&error);
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    return fd;
}

}  // namespace

std::optional<std::uint32_t> LinuxPowerAssertions::create(PowerAssertionType type, const std::string& name) {
    if (type == PowerAssertionType::preventUserIdleDisplaySleep) {
        auto assertion = std::make_unique<DisplayAssertion>();
        if (!holdDisplays(*assertion)) return std::nullopt;
        const std::uint32_t id = nextID_++;
        displays_[id] = std::move(assertion);
        return id;
    }
    // Asked once: a bus without a login manager can take seconds to say so,
    // and this runs on the main thread.
    if (saidNoLoginManager_) return std::nullopt;
    std::string problem;
    const auto fd = takeInhibitor(name, problem);
    if (!fd) {
        if (log_)
            log_("awake: no login manager keeps this system from sleeping here (" + problem + ")");
        saidNoLoginManager_ = true;
        return std::nullopt;
    }
    const std::uint32_t id = nextID_++;
    inhibitors_[id] = *fd;
    return id;
}

void LinuxPowerAssertions::release(std::uint32_t id) {
    displays_.erase(id);
    if (const auto found = inhibitors_.find(id); found != inhibitors_.end()) {
        ::close(found->second);
        inhibitors_.erase(found);
    }
}

void LinuxPowerAssertions::refresh() {
    for (auto& [id, assertion] : displays_) holdDisplays(*assertion);
}

}  // namespace platform
