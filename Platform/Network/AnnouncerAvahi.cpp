#include "Platform/Network/Announcer.hpp"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <dbus/dbus.h>

#include <cstdlib>

namespace platform {

namespace {

// The longest label DNS-SD allows for a service name, in bytes, cut at a
// character boundary.
std::string serviceLabel(const std::string& name) {
    constexpr std::size_t longest = 63;
    if (name.size() <= longest) return name;
    std::size_t end = longest;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}

// The daemon's server object on the system bus.
constexpr const char* avahiService = "org.freedesktop.Avahi";
constexpr const char* avahiServerPath = "/";
constexpr const char* avahiServerInterface = "org.freedesktop.Avahi.Server";

struct ConnectionClose {
    void operator()(DBusConnection* connection) const {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
    }
};
struct MessageUnref {
    void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};

}  // namespace

// Asks the daemon what Avahi's client asks it for its host name
// (avahi_client_get_host_name_fqdn), over a private connection opened by
// address: Avahi's client would reach the system bus through libdbus's shared
// bus lookup, which fixes the buses' addresses for the whole process at its
// first use, before the host may have set up a session bus of its own.
std::optional<std::string> avahiHostName() {
    const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (!address || !*address) address = "unix:path=/run/dbus/system_bus_socket";
    DBusError error;
    dbus_error_init(&error);
    std::unique_ptr<DBusConnection, ConnectionClose> bus(dbus_connection_open_private(address, &error));
    std::optional<std::string> name;
    if (bus && dbus_bus_register(bus.get(), &error)) {
        std::unique_ptr<DBusMessage, MessageUnref> call(dbus_message_new_method_call(
            avahiService, avahiServerPath, avahiServerInterface, "GetHostNameFqdn"));
        constexpr int answerMilliseconds = 2000;
        std::unique_ptr<DBusMessage, MessageUnref> reply(
            call ? dbus_connection_send_with_reply_and_block(bus.get(), call.get(), answerMilliseconds, &error)
                 : nullptr);
        const char* text = nullptr;
        if (reply && dbus_message_get_args(reply.get(), &error, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID) && text &&
            *text)
            name = text;
    }
    dbus_error_free(&error);
    return name;
}

// Everything below runs with the threaded poll's lock held, once the poll
// runs: Avahi's own thread holds it around its callbacks, and the public calls
// take it (Locked).
struct AvahiAnnouncer::State {
    Note note;
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    std::optional<ServiceAnnouncement> wanted;
    std::string name;  // the name in use: the wanted one, or its free variant
    bool toldAbsent = false;
    bool toldUnreachable = false;

    bool start();

    void tell(const std::string& line) {
        if (note) note(line);
    }

    void clientChanged(AvahiClient* changed, AvahiClientState state) {
        client = changed;
        switch (state) {
            case AVAHI_CLIENT_S_RUNNING:
                toldAbsent = false;
                publish();
                break;
            case AVAHI_CLIENT_S_COLLISION:
            case AVAHI_CLIENT_S_REGISTERING:
                // The daemon renames this machine; what was announced is announced again.
                if (group) avahi_entry_group_reset(group);
                break;
            case AVAHI_CLIENT_CONNECTING:
                // No daemon (yet, or any more): its groups are gone with it.
                if (group) avahi_entry_group_free(group);
                group = nullptr;
                tellAbsent();
                break;
            case AVAHI_CLIENT_FAILURE:
                if (avahi_client_errno(changed) == AVAHI_ERR_DISCONNECTED) reconnect(changed);
                else tell("announcement on the local network: Avahi failed: " +
                          std::string(avahi_strerror(avahi_client_errno(changed))));
                break;
        }
    }

    void tellAbsent() {
        if (!wanted || toldAbsent) return;
        toldAbsent = true;
        tell("announcement on the local network: no Avahi daemon runs now; the host is announced once one does");
    }

    void reconnect(AvahiClient* lost) {
        group = nullptr;  // freed with its client
        avahi_client_free(lost);
        client = nullptr;
        int error = 0;
        client = avahi_client_new(avahi_threaded_poll_get(poll), AVAHI_CLIENT_NO_FAIL, &State::onClient, this, &error);
        if (!client) tell("announcement on the local network: Avahi failed: " + std::string(avahi_strerror(error)));
    }

    void publish() {
        // Until the daemon runs (and has its host name), the running state's
        // callback publishes.
        if (!client) return;
        const AvahiClientState now = avahi_client_get_state(client);
        if (now == AVAHI_CLIENT_CONNECTING) tellAbsent();
        if (now != AVAHI_CLIENT_S_RUNNING) return;
        if (group) avahi_entry_group_reset(group);
        if (!wanted) return;
        if (!group) group = avahi_entry_group_new(client, &State::onGroup, this);
        if (!group) {
            tell("announcement on the local network: Avahi refused it: " +
                 std::string(avahi_strerror(avahi_client_errno(client))));
            return;
        }
        AvahiStringList* text = nullptr;
        // Each addition goes in front: add the last pair first to keep the order.
        for (auto pair = wanted->text.rbegin(); pair != wanted->text.rend(); ++pair)
            text = avahi_string_list_add_pair(text, pair->first.c_str(), pair->second.c_str());
        int result = AVAHI_ERR_COLLISION;
        for (int tries = 0; tries < 20 && result == AVAHI_ERR_COLLISION; ++tries) {
            result = avahi_entry_group_add_service_strlst(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                          static_cast<AvahiPublishFlags>(0), name.c_str(),
                                                          wanted->type.c_str(), nullptr, nullptr, wanted->port, text);
            if (result == AVAHI_ERR_COLLISION) rename();
        }
        avahi_string_list_free(text);
        if (result >= 0) result = avahi_entry_group_commit(group);
        if (result < 0) tell("announcement on the local network: Avahi refused it: " + std::string(avahi_strerror(result)));
    }

    void rename() {
        char* next = avahi_alternative_service_name(name.c_str());
        name = serviceLabel(next);
        avahi_free(next);
    }

    void groupChanged(AvahiEntryGroupState state) {
        if (state == AVAHI_ENTRY_GROUP_COLLISION) {
            rename();
            publish();
        } else if (state == AVAHI_ENTRY_GROUP_FAILURE && client) {
            tell("announcement on the local network: Avahi failed: " +
                 std::string(avahi_strerror(avahi_client_errno(client))));
        }
    }

    static void onClient(AvahiClient* client, AvahiClientState state, void* self) {
        static_cast<State*>(self)->clientChanged(client, state);
    }
    static void onGroup(AvahiEntryGroup*, AvahiEntryGroupState state, void* self) {
        static_cast<State*>(self)->groupChanged(state);
    }
};

// Reaches the daemon: a client on a poll thread of its own, whose lock is
// held on return so that its first callbacks wait for the caller. False, with
// one line said (and not again until a start succeeds), when it cannot.
bool AvahiAnnouncer::State::start() {
    poll = avahi_threaded_poll_new();
    int error = AVAHI_ERR_NO_MEMORY;
    if (poll)
        client = avahi_client_new(avahi_threaded_poll_get(poll), AVAHI_CLIENT_NO_FAIL, &State::onClient, this, &error);
    if (client) {
        avahi_threaded_poll_lock(poll);
        if (avahi_threaded_poll_start(poll) >= 0) {
            toldUnreachable = false;
            return true;
        }
        avahi_threaded_poll_unlock(poll);
        error = avahi_client_errno(client);
    }
    if (client) avahi_client_free(client);
    if (poll) avahi_threaded_poll_free(poll);
    client = nullptr;
    group = nullptr;
    poll = nullptr;
    if (!toldUnreachable) {
        toldUnreachable = true;
        tell(error == AVAHI_ERR_NO_DAEMON
                 ? "announcement on the local network: no Avahi daemon runs, so nothing is announced (start "
                   "avahi-daemon, then restart the host)"
                 : "announcement on the local network: Avahi's client could not start (" +
                       std::string(avahi_strerror(error)) + "); nothing is announced");
    }
    return false;
}

AvahiAnnouncer::AvahiAnnouncer(Note note) : state_(std::make_unique<State>()) { state_->note = std::move(note); }

AvahiAnnouncer::~AvahiAnnouncer() {
    if (!state_->poll) return;
    avahi_threaded_poll_stop(state_->poll);
    // The group goes with its client, and the daemon withdraws what it announced.
    if (state_->client) avahi_client_free(state_->client);
    avahi_threaded_poll_free(state_->poll);
}

// The public calls come one at a time (lock_); while the client runs, its
// poll thread's lock guards the state against its callbacks too.
class AvahiAnnouncer::Locked {
public:
    explicit Locked(const AvahiAnnouncer& announcer) : guard_(announcer.lock_), state_(*announcer.state_) {
        if (state_.poll) avahi_threaded_poll_lock(state_.poll);
        locked_ = state_.poll;
    }
    ~Locked() {
        if (locked_) avahi_threaded_poll_unlock(locked_);
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    State& state() { return state_; }
    // The poll's lock, taken by a start under this one.
    void adoptPoll() { locked_ = state_.poll; }

private:
    std::lock_guard<std::mutex> guard_;
    State& state_;
    AvahiThreadedPoll* locked_ = nullptr;
};

void AvahiAnnouncer::announce(const ServiceAnnouncement& service) {
    Locked locked(*this);
    State& state = locked.state();
    const bool renamed = !state.wanted || state.wanted->name != service.name;
    state.wanted = service;
    if (renamed) state.name = serviceLabel(service.name);
    // Avahi is reached only once something is to be announced.
    if (!state.poll) {
        if (!state.start()) return;
        locked.adoptPoll();
    }
    state.publish();
}

void AvahiAnnouncer::withdraw() {
    Locked locked(*this);
    State& state = locked.state();
    state.wanted.reset();
    if (state.group) avahi_entry_group_reset(state.group);
}

std::optional<ServiceAnnouncement> AvahiAnnouncer::current() const {
    Locked locked(*this);
    return locked.state().wanted;
}

}  // namespace platform
