/*
 * Compiles XKB keymaps and answers what text a key gives with and without shift. A keymap comes
 * from fixed layout names or from an X server's core keyboard; both ways end in
 * Keymap::Impl::make, which prepares two key states once, so that text() only picks one and looks
 * up the key. The X source keeps one connection and compiles a new keymap over it at each call of
 * current().
 */
#include "Platform/Input/Keyboard.hpp"

#include "Platform/Display/DisplayX11.hpp"

#include <X11/Xlib-xcb.h>

#include "Platform/Input/KeyboardKeyCodes.hpp"

#include <utf8proc.h>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <mutex>

namespace platform {

namespace {

// Each deleter drops one reference. xkbcommon counts them: a keymap holds its context and a state
// its keymap, so the context made in fromNames() may go when that call ends.
struct ContextDeleter {
    void operator()(xkb_context* c) const { xkb_context_unref(c); }
};
struct KeymapDeleter {
    void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
};
struct StateDeleter {
    void operator()(xkb_state* s) const { xkb_state_unref(s); }
};
using ContextPtr = std::unique_ptr<xkb_context, ContextDeleter>;
using KeymapPtr = std::unique_ptr<xkb_keymap, KeymapDeleter>;
using StatePtr = std::unique_ptr<xkb_state, StateDeleter>;

ContextPtr newContext() { return ContextPtr(xkb_context_new(XKB_CONTEXT_NO_FLAGS)); }

}  // namespace

struct Keymap::Impl {
    KeymapPtr keymap;
    StatePtr plain;
    StatePtr shifted;

    // Null when either state cannot be made. The states do not change after this, which lets
    // text() read them without a lock.
    static std::unique_ptr<Impl> make(KeymapPtr keymap, xkb_layout_index_t group) {
        auto impl = std::make_unique<Impl>();
        impl->plain.reset(xkb_state_new(keymap.get()));
        impl->shifted.reset(xkb_state_new(keymap.get()));
        if (!impl->plain || !impl->shifted) return nullptr;
        xkb_mod_index_t shift = xkb_keymap_mod_get_index(keymap.get(), XKB_MOD_NAME_SHIFT);
        // The index is a bit position: index 0 gives mask 1. The invalid index must not be used as
        // a shift count; mask 0 then makes both states alike.
        xkb_mod_mask_t shiftMask = shift == XKB_MOD_INVALID ? 0 : (1u << shift);
        xkb_state_update_mask(impl->plain.get(), 0, 0, 0, 0, 0, group);
        xkb_state_update_mask(impl->shifted.get(), shiftMask, 0, 0, 0, 0, group);
        impl->keymap = std::move(keymap);
        return impl;
    }
};

Keymap::Keymap(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Keymap::~Keymap() = default;

std::shared_ptr<const Keymap> Keymap::fromNames(const std::string& layout, const std::string& variant) {
    auto context = newContext();
    if (!context) return nullptr;
    xkb_rule_names names{};
    names.rules = "evdev";
    names.model = "pc105";
    names.layout = layout.c_str();
    names.variant = variant.c_str();
    names.options = "";
    KeymapPtr keymap(xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap) return nullptr;
    auto impl = Impl::make(std::move(keymap), 0);
    if (!impl) return nullptr;
    return std::make_shared<const Keymap>(std::move(impl));
}

// With the "us" layout, Mac code 0 maps to X key 38 and gives "a", or "A" when shifted.
std::string Keymap::text(std::uint16_t macKeyCode, bool shifted) const {
    auto xKey = xKeyCodeForMacKey(macKeyCode);
    if (!xKey) return {};
    xkb_state* state = shifted ? impl_->shifted.get() : impl_->plain.get();
    char buffer[64];
    int length = xkb_state_key_get_utf8(state, *xKey, buffer, sizeof buffer);
    // The length is what the text needs, without its closing zero byte. In 64 bytes a length of 63
    // fits; 64 means the text was cut, so it is dropped.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return {};
    return std::string(buffer, static_cast<std::size_t>(length));
}

struct X11KeyboardSource::Impl {
    std::mutex lock;
    ContextPtr context;
    // Opened through Xlib, so that our displays' cookies and the no-exit rule
    // for lost servers apply; the keymap is read over its XCB side.
    ::Display* display = nullptr;
    xcb_connection_t* connection = nullptr;
    std::int32_t deviceID = -1;

    // Also cleans up when open() fails after the display was opened. The XCB connection belongs to
    // the display and goes with it.
    ~Impl() {
        if (display) x11::close(display);
    }
};

X11KeyboardSource::X11KeyboardSource(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11KeyboardSource::~X11KeyboardSource() = default;

std::unique_ptr<X11KeyboardSource> X11KeyboardSource::open(const std::string& displayName,
                                                           const std::string& authFile) {
    auto impl = std::make_unique<Impl>();
    impl->context = newContext();
    if (!impl->context) return nullptr;
    impl->display = x11::open(displayName, authFile);
    if (!impl->display) return nullptr;
    impl->connection = XGetXCBConnection(impl->display);
    if (!impl->connection || xcb_connection_has_error(impl->connection)) return nullptr;
    if (!xkb_x11_setup_xkb_extension(impl->connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
        return nullptr;
    }
    impl->deviceID = xkb_x11_get_core_keyboard_device_id(impl->connection);
    if (impl->deviceID < 0) return nullptr;
    return std::unique_ptr<X11KeyboardSource>(new X11KeyboardSource(std::move(impl)));
}

// The lock keeps callers from mixing their exchanges on the one connection. A lost connection
// stays lost, so every later call gives null.
std::shared_ptr<const Keymap> X11KeyboardSource::current() {
    std::lock_guard guard(impl_->lock);
    if (xcb_connection_has_error(impl_->connection)) return nullptr;
    KeymapPtr keymap(xkb_x11_keymap_new_from_device(impl_->context.get(), impl_->connection, impl_->deviceID,
                                                    XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap) return nullptr;
    StatePtr live(xkb_x11_state_new_from_device(keymap.get(), impl_->connection, impl_->deviceID));
    // The live state serves only to learn the group; modifiers held at the moment are not carried
    // over. If it cannot be read, the first group is used.
    xkb_layout_index_t group = live ? xkb_state_serialize_layout(live.get(), XKB_STATE_LAYOUT_EFFECTIVE) : 0;
    auto impl = Keymap::Impl::make(std::move(keymap), group);
    if (!impl) return nullptr;
    return std::make_shared<const Keymap>(std::move(impl));
}

std::string lowercased(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    auto bytes = reinterpret_cast<const utf8proc_uint8_t*>(utf8.data());
    utf8proc_ssize_t remaining = static_cast<utf8proc_ssize_t>(utf8.size());
    while (remaining > 0) {
        utf8proc_int32_t codepoint = 0;
        utf8proc_ssize_t used = utf8proc_iterate(bytes, remaining, &codepoint);
        // An invalid byte is copied and skipped alone, so decoding picks up again at the next byte
        // and the loop always advances.
        if (used <= 0) {
            out.push_back(static_cast<char>(*bytes));
            ++bytes;
            --remaining;
            continue;
        }
        utf8proc_uint8_t encoded[4];
        utf8proc_ssize_t length = utf8proc_encode_char(utf8proc_tolower(codepoint), encoded);
        out.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
        bytes += used;
        remaining -= used;
    }
    return out;
}

}  // namespace platform
