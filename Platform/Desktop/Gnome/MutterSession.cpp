/*
 * Sets up a remote-desktop session with the compositor, on request with a virtual monitor recorded
 * through a linked screen cast, and sends it pointer and keyboard input. start() blocks its caller
 * through a chain of calls under one deadline, and the paths it collects address all later calls.
 * Input then goes out through notify() without waiting, and a refusal comes back later through a
 * handler. The atomic `closed_` and `stopped_` flags end that flow: once either is set no more
 * input is sent, and Stop is requested at most once.
 */
#include "Platform/Desktop/Gnome/MutterSession.hpp"

#include <gio/gio.h>

namespace platform {

namespace {

// Serves both as the bus name to call and as the interface of the object that creates sessions;
// the same holds for the screen cast's name below.
constexpr const char* remoteDesktopName = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* remoteDesktopSession = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr const char* screenCastName = "org.gnome.Mutter.ScreenCast";
constexpr const char* screenCastSession = "org.gnome.Mutter.ScreenCast.Session";

// The pointer travels beside the pictures, never drawn into them.
constexpr std::uint32_t cursorAsMetadata = 2;

// What is left until the deadline, but at least 1 ms, so that a late step still passes a positive
// timeout: 5000 ms with 1200 ms used gives 3800, and a deadline 40 ms past gives 1.
std::chrono::milliseconds left(std::chrono::steady_clock::time_point deadline) {
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return std::max(remaining, std::chrono::milliseconds(1));
}

// Nothing when the call failed or answered with something other than one object path. The path is
// copied, since `&o` only points into the reply.
std::optional<std::string> pathIn(const Variant& reply) {
    if (!reply || !g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(o)"))) return std::nullopt;
    const char* path = nullptr;
    g_variant_get(reply.get(), "(&o)", &path);
    return std::string(path);
}

// Waits for a stream's PipeWire node on a main context of the calling
// thread's own, so the signal cannot pass before it is watched for.
class NodeWait {
public:
    NodeWait(GDBusConnection* connection, const std::string& streamPath) : connection_(connection) {
        context_ = g_main_context_new();
        // GDBus delivers a signal to the context that was the thread's default at subscription, so
        // the push has to come before the subscribe.
        g_main_context_push_thread_default(context_);
        id_ = g_dbus_connection_signal_subscribe(connection_, nullptr, "org.gnome.Mutter.ScreenCast.Stream",
                                                 "PipeWireStreamAdded", streamPath.c_str(), nullptr,
                                                 G_DBUS_SIGNAL_FLAGS_NONE, added, this, nullptr);
    }
    // Must run on the thread that constructed it, as the pushed context is that thread's.
    // Deliveries already queued are run out after unsubscribing, while the object and its context
    // still exist.
    ~NodeWait() {
        g_dbus_connection_signal_unsubscribe(connection_, id_);
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    // The subscription holds `this`, so the object must stay at its address.
    NodeWait(const NodeWait&) = delete;
    NodeWait& operator=(const NodeWait&) = delete;

    // Returns the node as soon as the signal is dispatched, or nothing once the deadline has
    // passed. The context is iterated only here, so a signal that came earlier waits in its queue
    // until then.
    std::optional<std::uint32_t> wait(std::chrono::steady_clock::time_point deadline) {
        while (!node_ && std::chrono::steady_clock::now() < deadline) {
            // The blocking iteration below needs something to wake it when no signal comes. The
            // timer does so after 100 ms or the time left, whichever is shorter: with 250 ms left,
            // the waits are about 100, 100 and 50 ms.
            GSource* tick = g_timeout_source_new(static_cast<guint>(std::min<long>(left(deadline).count(), 100)));
            g_source_set_callback(tick, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
            g_source_attach(tick, context_);
            g_main_context_iteration(context_, TRUE);
            // When the signal woke the loop, the timer is still attached and would otherwise fire
            // in a later round.
            g_source_destroy(tick);
            g_source_unref(tick);
        }
        return node_;
    }

private:
    // Runs inside wait()'s iteration or the destructor's, on the thread that owns the object, so
    // `node_` needs no lock.
    static void added(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                      gpointer data) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(u)"))) return;
        std::uint32_t node = 0;
        g_variant_get(parameters, "(u)", &node);
        static_cast<NodeWait*>(data)->node_ = node;
    }

    // Borrowed without a reference: the bus must outlive the wait, as it does in start().
    GDBusConnection* connection_;
    GMainContext* context_ = nullptr;
    unsigned id_ = 0;
    std::optional<std::uint32_t> node_;
};

}  // namespace

// Blocks the calling thread. Returns the running session, or null when a step fails. The steps
// build on each other: the remote-desktop session, its ID, a screen cast tied to that ID, a
// virtual stream in it, and only then Start.
std::shared_ptr<MutterSession> MutterSession::start(std::shared_ptr<GnomeBus> bus, bool virtualMonitor,
                                                    std::chrono::milliseconds timeout, std::string& error) {
    if (!bus || !bus->isOpen()) {
        error = "the session bus is closed";
        return nullptr;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::shared_ptr<MutterSession> session(new MutterSession(bus));
    auto ask = [&](const std::string& name, const std::string& path, const std::string& interface,
                   const std::string& method, GVariant* arguments) {
        // Each call gets only what the earlier ones left of `timeout`, so the chain as a whole
        // keeps to the one deadline.
        return bus->callAndWait({name, path, interface, method, Variant::take(arguments)}, left(deadline), error);
    };

    const auto made = pathIn(ask(remoteDesktopName, "/org/gnome/Mutter/RemoteDesktop", remoteDesktopName,
                                 "CreateSession", nullptr));
    if (!made) {
        // A reply of the wrong shape leaves `error` empty, so the reason is filled in here.
        if (error.empty()) error = "the remote-desktop session was not made";
        return nullptr;
    }
    session->sessionPath_ = *made;
    // From here on a failure stops the session again (the destructor).
    if (virtualMonitor) {
        const auto id = ask(remoteDesktopName, *made, "org.freedesktop.DBus.Properties", "Get",
                            g_variant_new("(ss)", remoteDesktopSession, "SessionId"));
        if (!id) return nullptr;
        GVariant* boxed = nullptr;
        // Properties.Get wraps its value in a variant; unboxing gives a new reference, which
        // `sessionID` takes over.
        g_variant_get(id.get(), "(v)", &boxed);
        const Variant sessionID = Variant::take(boxed);
        if (!sessionID || !g_variant_is_of_type(sessionID.get(), G_VARIANT_TYPE_STRING)) {
            error = "the remote-desktop session has no ID";
            return nullptr;
        }
        GVariantBuilder castOptions;
        g_variant_builder_init(&castOptions, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&castOptions, "{sv}", "remote-desktop-session-id",
                              g_variant_new_string(g_variant_get_string(sessionID.get(), nullptr)));
        const auto cast = pathIn(ask(screenCastName, "/org/gnome/Mutter/ScreenCast", screenCastName, "CreateSession",
                                     g_variant_new("(a{sv})", &castOptions)));
        if (!cast) return nullptr;
        session->castPath_ = *cast;
        GVariantBuilder recordOptions;
        g_variant_builder_init(&recordOptions, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&recordOptions, "{sv}", "cursor-mode", g_variant_new_uint32(cursorAsMetadata));
        // One more screen of the user's, not a shared one.
        g_variant_builder_add(&recordOptions, "{sv}", "is-platform", g_variant_new_boolean(TRUE));
        const auto stream = pathIn(
            ask(screenCastName, *cast, screenCastSession, "RecordVirtual", g_variant_new("(a{sv})", &recordOptions)));
        if (!stream) return nullptr;
        session->streamPath_ = *stream;
    }
    {
        // The watch has to stand before Start is sent, as the node may be announced before wait()
        // is reached. The block ends it, and with it the thread's pushed context, before the
        // session is used further.
        std::optional<NodeWait> node;
        if (virtualMonitor) node.emplace(bus->connection(), session->streamPath_);
        if (!ask(remoteDesktopName, *made, remoteDesktopSession, "Start", nullptr)) return nullptr;
        if (node) {
            session->node_ = node->wait(deadline);
            if (!session->node_) {
                error = "the screen cast's stream did not come";
                return nullptr;
            }
        }
    }
    // Needs the shared pointer to exist already, so this can't move into the constructor.
    session->watchClosed();
    // The compositor lets the first event of a session's keyboard and of its
    // pointer pass unseen while it sets the device up: a shift tap and a
    // pointer step there and back take those places.
    constexpr std::uint32_t leftShift = 42;
    session->keyboardKeycode(leftShift, true);
    session->keyboardKeycode(leftShift, false);
    session->pointerMotionRelative(1, 0);
    session->pointerMotionRelative(-1, 0);
    return session;
}

MutterSession::~MutterSession() {
    // The exchange comes first, so a session stopped by stop() isn't stopped twice. An empty path
    // means CreateSession never succeeded and there is nothing to stop. Nobody is left to take the
    // answer, so the call doesn't wait.
    if (stopped_.exchange(true) || closed_ || sessionPath_.empty()) return;
    bus_->call({remoteDesktopName, sessionPath_, remoteDesktopSession, "Stop", {}}, {});
}

// True when Stop was answered, or when there was nothing to send: already requested, closed by the
// compositor, or never created. From the first call on, notify() drops input, whatever the answer.
bool MutterSession::stop(std::chrono::milliseconds timeout) {
    if (stopped_.exchange(true)) return true;
    if (closed_ || sessionPath_.empty()) return true;
    std::string error;
    return static_cast<bool>(
        bus_->callAndWait({remoteDesktopName, sessionPath_, remoteDesktopSession, "Stop", {}}, timeout, error));
}

void MutterSession::watchClosed() {
    std::weak_ptr<MutterSession> weak = weak_from_this();
    // The session may be gone by the time the posted work runs, hence the weak pointer and the
    // check.
    bus_->post([weak] {
        auto self = weak.lock();
        if (!self) return;
        auto closed = [weak](Variant) {
            auto alive = weak.lock();
            // The exchange lets only the first Closed signal through, so the handler runs at most
            // once.
            if (!alive || alive->closed_.exchange(true)) return;
            std::function<void()> handler;
            {
                // Copied under the lock and called after it is released, so the handler can itself
                // call setOnClosed() without blocking on the lock.
                std::lock_guard guard(alive->handlersLock_);
                handler = alive->onClosed_;
            }
            if (handler) handler();
        };
        self->closedWatch_ =
            self->bus_->subscribe({}, self->sessionPath_, remoteDesktopSession, "Closed", closed);
    });
}

// Replaces the earlier handler. One set after the close was handled is not called for it.
void MutterSession::setOnClosed(std::function<void()> onClosed) {
    std::lock_guard guard(handlersLock_);
    onClosed_ = std::move(onClosed);
}

void MutterSession::setOnRefused(std::function<void(const std::string&, const std::string&)> onRefused) {
    std::lock_guard guard(handlersLock_);
    onRefused_ = std::move(onRefused);
}

void MutterSession::notify(const char* method, GVariant* arguments) {
    // Taken over before the early return, so the arguments have an owner even when the event is
    // dropped.
    const Variant owned = Variant::take(arguments);
    if (closed_ || stopped_) return;
    std::weak_ptr<MutterSession> weak = weak_from_this();
    // The reply comes after this function has returned, so the callback carries its own copy of
    // the method's name for the handler.
    std::string name = method;
    bus_->call({remoteDesktopName, sessionPath_, remoteDesktopSession, method, owned},
               [weak, name](Variant reply, const std::string& error) {
                   // Only a missing reply counts as refused; success is not reported.
                   if (reply) return;
                   auto self = weak.lock();
                   if (!self) return;
                   std::function<void(const std::string&, const std::string&)> handler;
                   {
                       std::lock_guard guard(self->handlersLock_);
                       handler = self->onRefused_;
                   }
                   if (handler) handler(name, error);
               });
}

void MutterSession::pointerMotionAbsolute(double x, double y) {
    // The position is relative to the recorded stream, so a session started without a virtual
    // monitor has nothing to refer to and drops the call.
    if (streamPath_.empty()) return;
    notify("NotifyPointerMotionAbsolute", g_variant_new("(sdd)", streamPath_.c_str(), x, y));
}

void MutterSession::pointerMotionRelative(double dx, double dy) {
    notify("NotifyPointerMotionRelative", g_variant_new("(dd)", dx, dy));
}

void MutterSession::pointerButton(std::int32_t button, bool pressed) {
    notify("NotifyPointerButton", g_variant_new("(ib)", button, pressed ? TRUE : FALSE));
}

void MutterSession::pointerAxis(double dx, double dy) {
    // One finished motion a call, so that each amount scrolls at once.
    constexpr std::uint32_t finish = 1;
    notify("NotifyPointerAxis", g_variant_new("(ddu)", dx, dy, finish));
}

// Takes the kernel's evdev codes, which name a key by its place whatever the layout, such as the
// 42 for left shift in start(). Press and release are separate calls.
void MutterSession::keyboardKeycode(std::uint32_t keycode, bool pressed) {
    notify("NotifyKeyboardKeycode", g_variant_new("(ub)", keycode, pressed ? TRUE : FALSE));
}

// Names the symbol wanted instead of the key, such as 0x61 for a small "a".
void MutterSession::keyboardKeysym(std::uint32_t keysym, bool pressed) {
    notify("NotifyKeyboardKeysym", g_variant_new("(ub)", keysym, pressed ? TRUE : FALSE));
}

}  // namespace platform
