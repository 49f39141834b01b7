#include "Platform/Desktop/Power.hpp"

#include "Platform/Display/DisplayRegistry.hpp"
#include "Platform/Display/DisplayX11.hpp"
#include "Platform/Store/RecordFolder.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>
#include <dbus/dbus.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <system_error>
#include <unistd.h>

namespace platform {

std::optional<std::uint32_t> SimulatedPowerAssertions::create(PowerAssertionType type, const std::string& name) {
    // Indexing inserts false for a type that refuse never named, so assertions are granted by
    // default. A refusal uses up no ID and is not counted.
    if (refused_[type]) return std::nullopt;
    const std::uint32_t id = nextID_++;
    held_[id] = Held{type, name};
    ++created_;
    return id;
}

void SimulatedPowerAssertions::release(std::uint32_t id) {
    // An unknown ID, or one released twice, erases nothing and leaves the count as it was.
    if (held_.erase(id)) ++released_;
}

bool SimulatedPowerAssertions::holds(PowerAssertionType type) const {
    return std::any_of(held_.begin(), held_.end(), [type](const auto& entry) { return entry.second.type == type; });
}

std::string SimulatedPowerAssertions::nameOf(PowerAssertionType type) const {
    // The map is ordered by ID, so with several of one type held the oldest gives the name.
    for (const auto& [id, held] : held_)
        if (held.type == type) return held.name;
    return {};
}

// One X display kept awake through its own connection.
struct LinuxPowerAssertions::HeldDisplay {
    XTarget target;
    ::Display* connection = nullptr;
    // Refers to the owner's dpms_ instead of copying it, so a held display must be destroyed
    // before its LinuxPowerAssertions is.
    const Dpms& dpms;
    bool dpmsWasOn = false;

    HeldDisplay(XTarget t, ::Display* c, const Dpms& d) : target(std::move(t)), connection(c), dpms(d) {}
    // A copy would close the same connection twice and put DPMS back twice.
    HeldDisplay(const HeldDisplay&) = delete;
    HeldDisplay& operator=(const HeldDisplay&) = delete;
    // Undoes what holdDisplays did. On a broken connection the server is gone and its settings
    // with it, so only the client side is closed. XSync makes the server handle the resume before
    // the connection goes.
    ~HeldDisplay() {
        if (!x11::brokenConnection(connection)) {
            if (dpmsWasOn) dpms.set(target, true);
            XScreenSaverSuspend(connection, False);
            XSync(connection, False);
        }
        x11::close(connection);
    }
};

struct LinuxPowerAssertions::DisplayAssertion {
    std::vector<std::unique_ptr<HeldDisplay>> held;
    std::unique_ptr<IdleHold> idle;  // the desktop session's own, where it has one
};

namespace {

// The owner's process ID follows in decimal; record writes such names and recordOwner reads them
// back.
constexpr const char* recordPrefix = "dpms-off-";
constexpr std::size_t maxRecordBytes = 64 * 1024;

// One display a line: its name, a tab, its cookie file.
std::string recordText(const std::vector<LinuxPowerAssertions::XTarget>& targets) {
    std::string text;
    for (const auto& target : targets) {
        // A tab in the display name or a newline in either field would shift the fields when read
        // back, so that target goes unrecorded. A tab in the cookie path does no harm, because
        // parseRecord splits at the first tab.
        if (target.display.find_first_of("\t\n") != std::string::npos ||
            target.authFile.find('\n') != std::string::npos)
            continue;
        text += target.display + "\t" + target.authFile + "\n";
    }
    return text;
}

std::vector<LinuxPowerAssertions::XTarget> parseRecord(const std::string& text) {
    std::vector<LinuxPowerAssertions::XTarget> targets;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const auto tab = line.find('\t');
        // Lines without a tab or without a display name are skipped. An empty cookie path is
        // valid: ":0" and a tab gives display ":0" with an empty authFile.
        if (tab == std::string::npos || tab == 0) continue;
        targets.push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
    return targets;
}

// The process a record names, when the name is a record's.
std::optional<pid_t> recordOwner(const std::string& name) {
    if (!name.starts_with(recordPrefix)) return std::nullopt;
    const std::string digits = name.substr(std::string_view(recordPrefix).size());
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // The whole rest of the name must be a positive number: "dpms-off-4321" gives 4321, while
    // "dpms-off-43x", "dpms-off-" and "dpms-off--5" give nothing. Zero and negatives must not
    // pass, since kill takes them as process groups, not as one process.
    if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
    return pid;
}

}  // namespace

std::vector<LinuxPowerAssertions::XTarget> LinuxPowerAssertions::userAndVirtualDisplays() {
    std::vector<XTarget> targets;
    if (const char* own = std::getenv("DISPLAY"); own && *own) targets.push_back({own, {}});
    for (const auto id : DisplayRegistry::online())
        if (const auto shown = DisplayRegistry::describe(id); shown && !shown->xDisplay.empty())
            targets.push_back({shown->xDisplay, shown->authFile});
    return targets;
}

std::filesystem::path LinuxPowerAssertions::defaultRecords() { return DisplayRegistry::directory(); }

LinuxPowerAssertions::Dpms LinuxPowerAssertions::x11Dpms() {
    Dpms dpms;
    // Three answers: on, off, or nothing when the server cannot be reached or lacks DPMS. Callers
    // compare with an exact true or false, so nothing makes them leave the display alone.
    dpms.isOn = [](const XTarget& target) -> std::optional<bool> {
        ::Display* connection = x11::open(target.display, target.authFile);
        if (!connection) return std::nullopt;
        std::optional<bool> on;
        int eventBase = 0, errorBase = 0;
        CARD16 level = 0;
        BOOL enabled = False;
        if (DPMSQueryExtension(connection, &eventBase, &errorBase) && DPMSCapable(connection) &&
            DPMSInfo(connection, &level, &enabled))
            on = enabled != False;
        x11::close(connection);
        return on;
    };
    dpms.set = [](const XTarget& target, bool on) {
        ::Display* connection = x11::open(target.display, target.authFile);
        if (!connection) return;
        if (on) DPMSEnable(connection);
        else DPMSDisable(connection);
        // Waits until the server has handled the switch, so a caller that asks isOn next sees the
        // new state.
        XSync(connection, False);
        x11::close(connection);
    };
    return dpms;
}

LinuxPowerAssertions::LinuxPowerAssertions(Targets targets, Log log, std::filesystem::path records, Dpms dpms,
                                           IdleHolds idleHolds)
    : targets_(std::move(targets)),
      log_(std::move(log)),
      records_(std::move(records)),
      dpms_(std::move(dpms)),
      idleHolds_(std::move(idleHolds)) {}

LinuxPowerAssertions::~LinuxPowerAssertions() {
    // Closing the descriptor is what gives a logind inhibitor back.
    for (const auto& [id, fd] : inhibitors_) ::close(fd);
    // Must come before record: the destructors put DPMS back on, and with the map empty record
    // then drops the file.
    displays_.clear();
    record();
}

// Rebuilds the whole text from displays_ each time, naming a display once even if several
// assertions switched it off. Call it after displays_ has changed, never before.
void LinuxPowerAssertions::record() {
    if (records_.empty()) return;
    std::vector<XTarget> off;
    for (const auto& [id, assertion] : displays_)
        for (const auto& held : assertion->held)
            if (held->dpmsWasOn && std::find(off.begin(), off.end(), held->target) == off.end())
                off.push_back(held->target);
    const std::string text = recordText(off);
    // Makes repeated calls from refresh cheap. recorded_ starts empty, so a process that never
    // switched DPMS off does not touch the folder.
    if (text == recorded_) return;
    const std::string name = recordPrefix + std::to_string(::getpid());
    try {
        if (text.empty()) {
            recordFolder::remove(records_, name);
        } else {
            recordFolder::prepare(records_);
            recordFolder::writeWhole(records_, name, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        }
        // Set only after the file operation succeeded, so a failed write or removal is tried again
        // at the next call.
        recorded_ = text;
    } catch (const std::system_error& error) {
        if (log_) log_(std::string("awake: the displays' power saving could not be recorded (") + error.what() + ")");
    }
}

void LinuxPowerAssertions::putBackLeftovers(const std::filesystem::path& records, const Log& log, bool ownToo,
                                            const Dpms& dpms) {
    for (const auto& name : recordFolder::names(records)) {
        const auto owner = recordOwner(name);
        // A record of a running process (or of one whose number is in use
        // again) is left alone.
        if (!owner) continue;
        // This process's own record is skipped unless ownToo is set. For others, signal 0 only
        // probes: success means the process exists, and so does an error other than ESRCH, such as
        // EPERM for another user's process.
        if (*owner == ::getpid() ? !ownToo : ::kill(*owner, 0) == 0 || errno != ESRCH) continue;
        const auto read = recordFolder::readCapped(records, name, maxRecordBytes);
        if (read && read->ownedSafely) {
            for (const auto& target : parseRecord(std::string(read->data.begin(), read->data.end()))) {
                // A display whose server ended took its setting along.
                if (dpms.isOn(target) != std::optional<bool>(false)) continue;
                dpms.set(target, true);
                if (log)
                    log("awake: the power saving of X display " + target.display +
                        ", left off by an earlier run, is on again");
            }
        }
        // A record that cannot be removed now is met again by a later call, which does no harm:
        // displays already switched on fail the test for off and are passed over.
        try {
            recordFolder::remove(records, name);
        } catch (const std::system_error&) {
        }
    }
}

// Adds what the assertion does not hold yet and tells whether this call added anything. create
// takes false as failure, while refresh ignores it, since finding nothing new is its normal case.
bool LinuxPowerAssertions::holdDisplays(DisplayAssertion& assertion, bool withIdle) {
    bool added = false;
    // Asked when the assertion is taken, not at each refresh, so that a
    // desktop that gives none is said once an assertion.
    if (withIdle && idleHolds_ && !assertion.idle) {
        assertion.idle = idleHolds_();
        // An idle hold alone is enough for create to succeed, even with no X display within reach.
        added = assertion.idle != nullptr;
    }
    // A display gone since (its server ended) is let go.
    std::erase_if(assertion.held, [](const auto& held) { return x11::brokenConnection(held->connection); });
    // An unset targets_ counts as an empty list; calling it would throw.
    for (auto& target : targets_ ? targets_() : std::vector<XTarget>{}) {
        // Looks at displays added earlier in this loop too, so a target listed twice is opened
        // once.
        const bool known = std::any_of(assertion.held.begin(), assertion.held.end(),
                                       [&](const auto& held) { return held->target == target; });
        if (known) continue;
        ::Display* connection = x11::open(target.display, target.authFile);
        if (!connection) continue;
        // From here the destructor owns the connection and closes it even if a later step throws.
        auto held = std::make_unique<HeldDisplay>(target, connection, dpms_);
        int eventBase = 0, errorBase = 0;
        if (XScreenSaverQueryExtension(connection, &eventBase, &errorBase)) XScreenSaverSuspend(connection, True);
        XSync(connection, False);
        if (dpms_.isOn(target) == std::optional<bool>(true)) {
            // Set before the switch, so that the destructor puts DPMS back even if switching it
            // off throws. A display found off, or without DPMS, keeps false and is neither
            // restored nor recorded.
            held->dpmsWasOn = true;
            dpms_.set(target, false);
        }
        assertion.held.push_back(std::move(held));
        added = true;
    }
    return added;
}

namespace {

// A "sleep:idle" block inhibitor from logind: its file descriptor, or the
// reason there is none.
std::optional<int> takeInhibitor(const std::string& why, std::string& problem) {
    // A private connection of its own, by address: libdbus's well-known
    // buses would fix the session bus's address for the whole process at
    // this first use, before a private session bus may be there.
    const char* set = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::string address = set && *set ? set : "unix:path=/var/run/dbus/system_bus_socket";
    DBusError error;
    dbus_error_init(&error);
    // libdbus wants a private connection closed explicitly before its last reference is dropped;
    // unref alone is not enough.
    struct Close {
        void operator()(DBusConnection* connection) const {
            dbus_connection_close(connection);
            dbus_connection_unref(connection);
        }
    };
    std::unique_ptr<DBusConnection, Close> bus(dbus_connection_open_private(address.c_str(), &error));
    if (bus) {
        // Keeps libdbus from ending the whole process when the bus goes away.
        dbus_connection_set_exit_on_disconnect(bus.get(), FALSE);
        // A connection opened by address must register with the bus before it may send other
        // messages.
        if (!dbus_bus_register(bus.get(), &error)) bus.reset();
    }
    if (!bus) {
        // The message is copied into problem before dbus_error_free releases its memory.
        problem = dbus_error_is_set(&error) && error.message ? error.message : "no system bus";
        dbus_error_free(&error);
        return std::nullopt;
    }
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
        // Blocks the calling thread for up to 1000 ms; a timeout or a refusal gives no reply and
        // fills error.
        DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus.get(), call, 1000, &error);
        if (reply) {
            int received = -1;
            // libdbus hands out a duplicate of the descriptor, which stays open after the reply is
            // freed and the bus closed on return. The caller must close it.
            if (dbus_message_get_args(reply, &error, DBUS_TYPE_UNIX_FD, &received, DBUS_TYPE_INVALID) && received >= 0)
                fd = received;
            dbus_message_unref(reply);
        }
        dbus_message_unref(call);
    }
    if (!fd) problem = dbus_error_is_set(&error) && error.message ? error.message : "the login manager gave no inhibitor";
    dbus_error_free(&error);
    return fd;
}

}  // namespace

std::optional<std::uint32_t> LinuxPowerAssertions::create(PowerAssertionType type, const std::string& name) {
    if (type == PowerAssertionType::preventUserIdleDisplaySleep) {
        auto assertion = std::make_unique<DisplayAssertion>();
        // With nothing to hold, the assertion is dropped and no ID is used up.
        if (!holdDisplays(*assertion, true)) return std::nullopt;
        const std::uint32_t id = nextID_++;
        displays_[id] = std::move(assertion);
        record();
        return id;
    }
    // Asked at every call (a login manager may come up later); said once.
    std::string problem;
    const auto fd = takeInhibitor(name, problem);
    if (!fd) {
        if (log_ && !saidNoLoginManager_)
            log_("awake: no login manager keeps this system from sleeping here (" + problem + ")");
        // Two failures in a row log one line. A success clears the flag, so a failure after it is
        // logged again.
        saidNoLoginManager_ = true;
        return std::nullopt;
    }
    saidNoLoginManager_ = false;
    const std::uint32_t id = nextID_++;
    inhibitors_[id] = *fd;
    return id;
}

void LinuxPowerAssertions::release(std::uint32_t id) {
    // Erasing puts DPMS back on first, and only then is the record brought up to date. A process
    // killed in between leaves a record that names a display already on, which putBackLeftovers
    // skips.
    if (displays_.erase(id)) record();
    if (const auto found = inhibitors_.find(id); found != inhibitors_.end()) {
        ::close(found->second);
        inhibitors_.erase(found);
    }
}

void LinuxPowerAssertions::refresh() {
    // Passes false so that the desktop is not asked for an idle hold again; system assertions need
    // no refresh and are left as they are.
    for (auto& [id, assertion] : displays_) holdDisplays(*assertion, false);
    record();
}

}  // namespace platform
