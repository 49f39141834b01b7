/*
 * Drives one session's clipboard over D-Bus. enable() subscribes to the two signals before it asks
 * for the clipboard, so what the compositor tells in between already reaches the handlers. An
 * owner change can then lead to read(), and a wanted transfer to write() and finished() with the
 * same serial. Replies come back through call() and callForFd(), which reduce them to an error
 * text that is empty on success. The callbacks hold the object weakly, so an answer still on its
 * way doesn't keep it alive.
 */
#include "Platform/Desktop/Gnome/MutterSelection.hpp"

#include <gio/gio.h>

#include <algorithm>

namespace platform {

namespace {

constexpr const char* remoteDesktopName = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* remoteDesktopSession = "org.gnome.Mutter.RemoteDesktop.Session";

// The signal's options: "mime-types" (a list, which the compositor wraps in
// a tuple) and "session-is-owner".
MutterSelection::Owner ownerIn(const Variant& arguments) {
    // Arguments of another shape give this default: no types, not ours.
    MutterSelection::Owner owner;
    if (!arguments || !g_variant_is_of_type(arguments.get(), G_VARIANT_TYPE("(a{sv})"))) return owner;
    const Variant options = Variant::take(g_variant_get_child_value(arguments.get(), 0));
    gboolean ours = FALSE;
    if (g_variant_lookup(options.get(), "session-is-owner", "b", &ours)) owner.isOurs = ours;
    Variant types = Variant::take(g_variant_lookup_value(options.get(), "mime-types", nullptr));
    // The child holds its own reference, so `types` can be replaced by its own content:
    // (['text/plain'],) becomes ['text/plain'].
    if (types && g_variant_is_of_type(types.get(), G_VARIANT_TYPE("(as)")))
        types = Variant::take(g_variant_get_child_value(types.get(), 0));
    if (!types || !g_variant_is_of_type(types.get(), G_VARIANT_TYPE_STRING_ARRAY)) return owner;
    // From here an empty list still counts as a copy, unlike the unset `types` returned above.
    owner.types.emplace();
    gsize count = 0;
    const gchar** names = g_variant_get_strv(types.get(), &count);
    for (gsize i = 0; i < count; ++i) {
        // A type may be listed twice.
        const std::string name = names[i];
        // Keeps the first of each and the order: a, b, a gives a, b.
        if (std::find(owner.types->begin(), owner.types->end(), name) == owner.types->end()) owner.types->push_back(name);
    }
    // Frees the array alone; the strings belong to `types`, which must outlive the loop.
    g_free(names);
    return owner;
}

}  // namespace

std::shared_ptr<MutterSelection> MutterSelection::enable(std::shared_ptr<MutterSession> session, Handlers handlers) {
    auto& bus = *session->bus();
    TESSARY_EXPECT_ON(bus);
    std::shared_ptr<MutterSelection> made(new MutterSelection(std::move(session)));
    made->handlers_ = std::move(handlers);
    std::weak_ptr<MutterSelection> weak = made;
    const std::string& path = made->session_->sessionPath();
    // The subscription is a member of the object, so a strong pointer in the callback would be a
    // cycle and the destructor would never run.
    made->ownerWatch_ = bus.subscribe({}, path, remoteDesktopSession, "SelectionOwnerChanged", [weak](Variant arguments) {
        auto self = weak.lock();
        if (!self) return;
        auto owner = ownerIn(arguments);
        // An owner told before EnableClipboard is answered was there already; each later one is a
        // new copy.
        owner.wasThere = !self->answered_;
        if (self->handlers_.ownerChanged) self->handlers_.ownerChanged(owner);
    });
    made->transferWatch_ = bus.subscribe({}, path, remoteDesktopSession, "SelectionTransfer", [weak](Variant arguments) {
        auto self = weak.lock();
        if (!self || !arguments || !g_variant_is_of_type(arguments.get(), G_VARIANT_TYPE("(su)"))) return;
        const char* type = nullptr;
        std::uint32_t serial = 0;
        // `&s` borrows the string from `arguments`, so it is good only during this callback.
        g_variant_get(arguments.get(), "(&su)", &type, &serial);
        if (self->handlers_.transferWanted) self->handlers_.transferWanted(type, serial);
    });
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    // The compositor tells the current owner before it answers.
    made->call("EnableClipboard", g_variant_new("(a{sv})", &options), [weak](const std::string& error) {
        auto self = weak.lock();
        if (!self) return;
        // Set on refusal as well, and before the handler runs.
        self->answered_ = true;
        if (self->handlers_.enabled) self->handlers_.enabled(error);
    });
    return made;
}

MutterSelection::~MutterSelection() {
    // The watches go first, so no signal is taken up while the clipboard is being disabled.
    // `session_` is released only after this body, so DisableClipboard is requested before a Stop
    // that the session's own destructor may send.
    ownerWatch_.reset();
    transferWatch_.reset();
    if (!session_->isClosed())
        session_->bus()->call({remoteDesktopName, session_->sessionPath(), remoteDesktopSession, "DisableClipboard", {}},
                              {});
}

void MutterSelection::call(const char* method, GVariant* arguments, Done done) {
    session_->bus()->call({remoteDesktopName, session_->sessionPath(), remoteDesktopSession, method, Variant::take(arguments)},
                          [done = std::move(done)](Variant reply, const std::string& error) {
                              // A missing reply is what marks failure; `done` may be empty when
                              // nobody wants the outcome.
                              if (done) done(reply ? std::string() : error);
                          });
}

void MutterSelection::callForFd(const char* method, GVariant* arguments, FdDone done) {
    session_->bus()->callForFd(
        {remoteDesktopName, session_->sessionPath(), remoteDesktopSession, method, Variant::take(arguments)},
        [done = std::move(done)](Variant reply, UniqueFd fd, const std::string& error) {
            // Three outcomes: reply and pipe pass the pipe on with an empty error, a reply without
            // a pipe is made an error here, and no reply passes on the bus's error. `done` is
            // called unchecked, so it must be set.
            if (reply && !fd) done(UniqueFd(), "the desktop handed over no pipe");
            else done(std::move(fd), reply ? std::string() : error);
        });
}

void MutterSelection::offer(const std::vector<std::string>& types, Done done) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE_STRING_ARRAY);
    for (const auto& type : types) g_variant_builder_add(&list, "s", type.c_str());
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "mime-types", g_variant_builder_end(&list));
    // g_variant_new() ends the options builder itself, so it needs no end or clear here.
    call("SetSelection", g_variant_new("(a{sv})", &options), std::move(done));
}

void MutterSelection::read(const std::string& type, FdDone done) {
    callForFd("SelectionRead", g_variant_new("(s)", type.c_str()), std::move(done));
}

void MutterSelection::write(std::uint32_t serial, FdDone done) {
    callForFd("SelectionWrite", g_variant_new("(u)", serial), std::move(done));
}

void MutterSelection::finished(std::uint32_t serial, bool success) {
    call("SelectionWriteDone", g_variant_new("(ub)", serial, success ? TRUE : FALSE), {});
}

}  // namespace platform
