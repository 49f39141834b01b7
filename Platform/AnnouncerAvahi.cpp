/*
 * Publishes one service through the Avahi daemon, whose callbacks run on a threaded poll's own
 * thread. An announcement is stored first and published at once if the daemon is running;
 * otherwise the client's state callback publishes it when the daemon comes up, so it outlasts a
 * missing or restarted daemon. A name collision, found while adding the service or reported later
 * by the group, picks another name and publishes again.
 */
#include "Platform/Announcer.hpp"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

namespace platform {

namespace {

// The longest label DNS-SD allows for a service name, in bytes, cut at a
// character boundary.
std::string serviceLabel(const std::string& name) {
    constexpr std::size_t longest = 63;
    if (name.size() <= longest) return name;
    // name[end] is the first byte left out. While it is a UTF-8 continuation byte the cut lies
    // inside a character, so it moves back: a two-byte character at offsets 62 and 63 gives end 62
    // and is dropped whole.
    std::size_t end = longest;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}

}  // namespace

// Everything below runs with the threaded poll's lock held: Avahi's own
// thread holds it around its callbacks, and the public calls take it.
struct AvahiAnnouncer::State {
    Note note;
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    // Kept while no daemon runs; empty before the first announcement and after a withdrawal.
    std::optional<ServiceAnnouncement> wanted;
    std::string name;  // the name in use: the wanted one, or its free variant
    // Limits the missing-daemon note to one per outage; cleared once the client runs.
    bool toldAbsent = false;

    void tell(const std::string& line) {
        if (note) note(line);
    }

    void clientChanged(AvahiClient* changed, AvahiClientState state) {
        // Avahi may call back from inside avahi_client_new, before its result has been assigned,
        // so the pointer is taken from the callback.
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
                // Makes the next publish() create a new group.
                group = nullptr;
                tellAbsent();
                break;
            case AVAHI_CLIENT_FAILURE:
                // A client that lost its daemon cannot be used again and has to be replaced by a
                // new one.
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
        // With AVAHI_CLIENT_NO_FAIL the client can exist without a daemon: it stays in the
        // connecting state and calls back when one appears.
        client = avahi_client_new(avahi_threaded_poll_get(poll), AVAHI_CLIENT_NO_FAIL, &State::onClient, this, &error);
        if (!client) tell("announcement on the local network: Avahi failed: " + std::string(avahi_strerror(error)));
    }

    void publish() {
        if (!client || avahi_client_get_state(client) != AVAHI_CLIENT_S_RUNNING) {
            tellAbsent();
            return;
        }
        // The group is emptied first, so that the new entry replaces the old one instead of
        // joining it.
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
        // Starting with the collision code makes the loop run at least once. Each collision tries
        // another name, up to 20 attempts; success or another error ends it.
        int result = AVAHI_ERR_COLLISION;
        for (int tries = 0; tries < 20 && result == AVAHI_ERR_COLLISION; ++tries) {
            result = avahi_entry_group_add_service_strlst(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                          static_cast<AvahiPublishFlags>(0), name.c_str(),
                                                          wanted->type.c_str(), nullptr, nullptr, wanted->port, text);
            if (result == AVAHI_ERR_COLLISION) rename();
        }
        // The list stays ours after the call, so it is freed on success and failure alike.
        avahi_string_list_free(text);
        // Nothing goes out before the commit. A clash with another machine shows up later, in
        // groupChanged().
        if (result >= 0) result = avahi_entry_group_commit(group);
        if (result < 0) tell("announcement on the local network: Avahi refused it: " + std::string(avahi_strerror(result)));
    }

    void rename() {
        // Turns "Studio" into "Studio #2" and that into "Studio #3". The new string is ours to
        // release with avahi_free.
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

std::unique_ptr<AvahiAnnouncer> AvahiAnnouncer::make(Note note) {
    // Avahi keeps this address for its callbacks. Moving the unique_ptr into the announcer leaves
    // the State where it is.
    auto state = std::make_unique<State>();
    state->note = std::move(note);
    state->poll = avahi_threaded_poll_new();
    if (!state->poll) {
        state->tell("announcement on the local network: Avahi's client could not start; nothing is announced");
        return nullptr;
    }
    int error = 0;
    state->client =
        avahi_client_new(avahi_threaded_poll_get(state->poll), AVAHI_CLIENT_NO_FAIL, &State::onClient, state.get(), &error);
    if (!state->client || avahi_threaded_poll_start(state->poll) < 0) {
        if (state->client) error = avahi_client_errno(state->client);
        state->tell(error == AVAHI_ERR_NO_DAEMON
                        ? "announcement on the local network: no Avahi daemon runs, so nothing is announced (start "
                          "avahi-daemon, then restart the host)"
                        : "announcement on the local network: Avahi's client could not start (" +
                              std::string(avahi_strerror(error)) + "); nothing is announced");
        if (state->client) avahi_client_free(state->client);
        avahi_threaded_poll_free(state->poll);
        return nullptr;
    }
    return std::unique_ptr<AvahiAnnouncer>(new AvahiAnnouncer(std::move(state)));
}

AvahiAnnouncer::AvahiAnnouncer(std::unique_ptr<State> state) : state_(std::move(state)) {}

AvahiAnnouncer::~AvahiAnnouncer() {
    // The thread ends before the client is freed, so no callback meets a State being torn down.
    // The lock must not be held here, since the thread may need it to finish.
    avahi_threaded_poll_stop(state_->poll);
    // The group goes with its client, and the daemon withdraws what it announced.
    if (state_->client) avahi_client_free(state_->client);
    avahi_threaded_poll_free(state_->poll);
}

void AvahiAnnouncer::announce(const ServiceAnnouncement& service) {
    avahi_threaded_poll_lock(state_->poll);
    // Announcing the same name again, with a new port or text, keeps the variant a collision
    // settled on instead of trying the taken name once more.
    const bool renamed = !state_->wanted || state_->wanted->name != service.name;
    state_->wanted = service;
    if (renamed) state_->name = serviceLabel(service.name);
    state_->publish();
    avahi_threaded_poll_unlock(state_->poll);
}

void AvahiAnnouncer::withdraw() {
    avahi_threaded_poll_lock(state_->poll);
    state_->wanted.reset();
    // The emptied group is kept for the next announcement.
    if (state_->group) avahi_entry_group_reset(state_->group);
    avahi_threaded_poll_unlock(state_->poll);
}

std::optional<ServiceAnnouncement> AvahiAnnouncer::current() const {
    avahi_threaded_poll_lock(state_->poll);
    // Copied under the lock. It carries the name asked for, not the variant in use, and is there
    // even while no daemon runs.
    auto wanted = state_->wanted;
    avahi_threaded_poll_unlock(state_->poll);
    return wanted;
}

}  // namespace platform
