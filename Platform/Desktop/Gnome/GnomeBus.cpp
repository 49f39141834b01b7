#include "Platform/Desktop/Gnome/GnomeBus.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <cstdlib>
#include <pthread.h>

namespace platform {

Variant Variant::take(GVariant* value) {
    Variant made;
    made.value_ = value ? g_variant_ref_sink(value) : nullptr;
    return made;
}

Variant::Variant(const Variant& other) : value_(other.value_ ? g_variant_ref(other.value_) : nullptr) {}

Variant& Variant::operator=(Variant other) noexcept {
    std::swap(value_, other.value_);
    return *this;
}

Variant::~Variant() {
    if (value_) g_variant_unref(value_);
}

namespace {

// Work handed to GLib as user data: owned by the callback that runs it (or by
// the destroy notice when it never runs).
struct Work {
    Task task;
    std::shared_ptr<Scheduled> handle;
};

gboolean runWork(gpointer data) {
    auto* work = static_cast<Work*>(data);
    if (!work->handle || !work->handle->isCancelled()) work->task();
    return G_SOURCE_REMOVE;
}

void dropWork(gpointer data) { std::unique_ptr<Work> owned(static_cast<Work*>(data)); }

std::string textOf(GError* error) {
    if (!error) return {};
    std::string text = error->message ? error->message : "unknown error";
    g_error_free(error);
    return text;
}

}  // namespace

// What the bus thread works with; it outlives the GnomeBus when that is
// released on the bus thread itself.
struct GnomeBusCore {
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* connection = nullptr;
    ~GnomeBusCore() {
        if (connection) {
            // Closed at once, so the desktop ends what we made on it now.
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        // Destroy notices of subscriptions and calls still queued run here.
        while (g_main_context_iteration(context, FALSE)) {
        }
        if (loop) g_main_loop_unref(loop);
        if (context) g_main_context_unref(context);
    }
};

bool gnomeScreenCastAnswers() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) return false;
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, &error);
    if (!connection) {
        textOf(error);
        return false;
    }
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", "org.gnome.Mutter.ScreenCast"),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    textOf(error);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    return owned;
}

GnomeBus::GnomeBus() = default;

std::shared_ptr<GnomeBus> GnomeBus::connect(std::string& error) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) {
        error = "no session bus";
        return nullptr;
    }
    GError* failure = nullptr;
    // A connection of our own, not the process's shared one: what the desktop
    // ties to it ends exactly when we close it.
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, &failure);
    if (!connection) {
        error = "the session bus does not answer: " + textOf(failure);
        return nullptr;
    }
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    std::shared_ptr<GnomeBus> bus(new GnomeBus());
    auto core = std::make_shared<GnomeBusCore>();
    core->context = g_main_context_new();
    core->loop = g_main_loop_new(core->context, FALSE);
    core->connection = connection;
    bus->context_ = core->context;
    bus->loop_ = core->loop;
    bus->connection_ = connection;
    bus->thread_ = std::thread([core] {
        pthread_setname_np(pthread_self(), "vantel.gnome.bus");
        g_main_context_push_thread_default(core->context);
        g_main_loop_run(core->loop);
        g_main_context_pop_thread_default(core->context);
    });
    bus->threadID_ = bus->thread_.get_id();
    bus->core_ = std::move(core);
    return bus;
}

GnomeBus::~GnomeBus() {
    if (loop_) g_main_loop_quit(loop_);
    if (!thread_.joinable()) return;
    if (std::this_thread::get_id() == threadID_) {
        // Released by work of its own thread: that thread ends on its own
        // once this work returns, and takes the core with it.
        thread_.detach();
        return;
    }
    thread_.join();
}

void GnomeBus::post(Task task) {
    auto work = std::make_unique<Work>(Work{std::move(task), nullptr});
    g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, runWork, work.release(), dropWork);
}

std::shared_ptr<Scheduled> GnomeBus::postAfter(double seconds, Task task) {
    auto handle = std::make_shared<Scheduled>();
    auto work = std::make_unique<Work>(Work{std::move(task), handle});
    GSource* source = g_timeout_source_new(static_cast<guint>(seconds > 0 ? seconds * 1000.0 : 0));
    g_source_set_callback(source, runWork, work.release(), dropWork);
    g_source_attach(source, context_);
    g_source_unref(source);
    return handle;
}

bool GnomeBus::isCurrent() const { return std::this_thread::get_id() == threadID_; }

bool GnomeBus::isOpen() const { return !g_dbus_connection_is_closed(connection_); }

namespace {

struct PendingFdReply {
    GnomeBus::FdReply done;
};

void repliedWithFd(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingFdReply> pending(static_cast<PendingFdReply*>(data));
    GError* error = nullptr;
    GUnixFDList* fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), &fds, result, &error);
    const std::string why = textOf(error);
    UniqueFd fd;
    if (fds) {
        // The list closes what it still holds; the first one is ours.
        gint count = 0;
        gint* stolen = g_unix_fd_list_steal_fds(fds, &count);
        for (gint i = 0; i < count; ++i) {
            if (i == 0) fd.reset(stolen[i]);
            else ::close(stolen[i]);
        }
        g_free(stolen);
        g_object_unref(fds);
    }
    if (pending->done) pending->done(Variant::take(reply), std::move(fd), why);
    else if (reply) g_variant_unref(reply);
}

}  // namespace

void GnomeBus::callForFd(Call call, FdReply done) {
    std::weak_ptr<GnomeBus> weak = weak_from_this();
    post([weak, call = std::move(call), done = std::move(done)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        auto pending = std::make_unique<PendingFdReply>(PendingFdReply{std::move(done)});
        g_dbus_connection_call_with_unix_fd_list(self->connection_, call.destination.c_str(), call.path.c_str(),
                                                 call.interface.c_str(), call.method.c_str(), call.arguments.get(),
                                                 nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, nullptr,
                                                 repliedWithFd, pending.release());
    });
}

void GnomeBus::call(Call call, Reply done) {
    callForFd(std::move(call), [done = std::move(done)](Variant reply, UniqueFd, const std::string& error) {
        if (done) done(std::move(reply), error);
    });
}

Variant GnomeBus::callAndWait(Call call, std::chrono::milliseconds timeout, std::string& error) {
    // The wait is for the desktop's reply, which GLib's own worker reads;
    // none of our threads is waited on.
    GError* failure = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection_, call.destination.c_str(), call.path.c_str(),
                                                  call.interface.c_str(), call.method.c_str(), call.arguments.get(),
                                                  nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                  static_cast<int>(timeout.count()), nullptr, &failure);
    if (!reply) error = textOf(failure);
    return Variant::take(reply);
}

namespace {

struct SignalHandler {
    std::function<void(Variant)> handler;
};

void signalled(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer data) {
    static_cast<SignalHandler*>(data)->handler(Variant::take(parameters));
}

void dropHandler(gpointer data) { std::unique_ptr<SignalHandler> owned(static_cast<SignalHandler*>(data)); }

}  // namespace

std::unique_ptr<GnomeBus::Subscription> GnomeBus::subscribe(const std::string& sender, const std::string& path,
                                                            const std::string& interface, const std::string& member,
                                                            std::function<void(Variant arguments)> handler) {
    TESSARY_EXPECT_ON(*this);
    auto owned = std::make_unique<SignalHandler>(SignalHandler{std::move(handler)});
    const unsigned id = g_dbus_connection_signal_subscribe(
        connection_, sender.empty() ? nullptr : sender.c_str(), interface.c_str(), member.c_str(), path.c_str(),
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, signalled, owned.release(), dropHandler);
    return std::unique_ptr<Subscription>(new Subscription(weak_from_this(), id));
}

GnomeBus::Subscription::~Subscription() {
    if (auto bus = bus_.lock()) g_dbus_connection_signal_unsubscribe(bus->connection_, id_);
}

}  // namespace platform
