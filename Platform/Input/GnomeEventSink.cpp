/*
 * Forwards input events to a Mutter remote-desktop session, and reads the user's keyboard layout
 * from the GNOME settings. Each event goes to the overload for its type, which calls the session
 * and then updates the sink's own record of pointer, buttons and modifier keys. Queries answer
 * from that record alone, so local input does not show up in it.
 */
#include "Platform/Input/GnomeEventSink.hpp"

#include "Platform/Input/KeyboardKeyCodes.hpp"

#include <gio/gio.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

namespace platform {

namespace {

// evdev button codes.
constexpr std::int32_t buttonLeft = 0x110;
constexpr std::int32_t buttonRight = 0x111;
constexpr std::int32_t buttonMiddle = 0x112;
// X key codes are evdev codes moved up by 8.
constexpr int xKeyCodeOffset = 8;

std::int32_t evdevButton(std::uint32_t button) {
    return button == 1 ? buttonRight : button == 2 ? buttonMiddle : buttonLeft;
}

std::uint32_t keysymOf(char32_t c) {
    if (c == U'\n' || c == U'\r') return XKB_KEY_Return;
    if (c == U'\t') return XKB_KEY_Tab;
    return xkb_utf32_to_keysym(c);
}

}  // namespace

GnomeEventSink::GnomeEventSink(std::shared_ptr<MutterSession> session, bool absolute, EventLog log)
    : session_(std::move(session)), absolute_(absolute), log_(std::move(log)) {}

void GnomeEventSink::post(const InputEventRecord& event, EventTap) {
    if (const auto* mouse = std::get_if<MouseEvent>(&event)) post(*mouse);
    else if (const auto* scroll = std::get_if<ScrollEvent>(&event)) post(*scroll);
    else if (const auto* key = std::get_if<KeyEvent>(&event)) post(*key);
    else if (!loggedGestures_) {
        loggedGestures_ = true;
        if (log_) log_("input: gestures cannot be posted on this desktop; dropped");
    }
}

// In relative mode the first position only sets the starting point and nothing is sent, as there
// is no earlier one to subtract. After that, going from (100, 100) to (130, 90) sends (30, -10).
void GnomeEventSink::move(Point to) {
    if (absolute_) {
        session_->pointerMotionAbsolute(to.x, to.y);
    } else if (pointer_) {
        const double dx = to.x - pointer_->x, dy = to.y - pointer_->y;
        if (dx != 0 || dy != 0) session_->pointerMotionRelative(dx, dy);
    }
    // Recorded in both modes, since pointerLocation reports it.
    pointer_ = to;
}

void GnomeEventSink::post(const MouseEvent& event) {
    if (event.pressure && !loggedPressure_) {
        loggedPressure_ = true;
        if (log_) log_("input: pen pressure cannot be posted on this desktop; pen input goes without it");
    }
    // Moving comes first so that a press or release happens at the event's own position.
    move(event.position);
    const int change = buttonChange(event.type);
    if (change == 0) return;
    session_->pointerButton(evdevButton(event.button), change > 0);
    // A set ignores repeated presses and releases of buttons not held, so one release always
    // clears a button.
    if (change > 0) buttons_.insert(event.button);
    else buttons_.erase(event.button);
}

void GnomeEventSink::post(const ScrollEvent& event) {
    // Wheel 1 scrolls up when positive and wheel 2 left; the compositor's
    // axes grow downward and rightward.
    session_->pointerAxis(-static_cast<double>(event.wheel2), -static_cast<double>(event.wheel1));
}

void GnomeEventSink::post(const KeyEvent& event) {
    if (!event.text.empty()) {
        // The press types the text; its release has nothing left to do.
        if (!event.isDown) return;
        for (const char32_t c : codepoints(event.text)) {
            const std::uint32_t keysym = keysymOf(c);
            // Characters without a keysym are skipped and the rest of the text is still typed.
            if (keysym == XKB_KEY_NoSymbol) continue;
            session_->keyboardKeysym(keysym, true);
            session_->keyboardKeysym(keysym, false);
        }
        return;
    }
    const auto code = xKeyCodeForMacKey(event.keyCode);
    if (!code) return;
    // The key table yields X codes, while the session takes evdev codes: X code 38 becomes 30.
    session_->keyboardKeycode(static_cast<std::uint32_t>(*code - xKeyCodeOffset), event.isDown);
    if (modifierFlagOfKey(event.keyCode) == 0) return;
    // Left and right keys are stored separately, so a flag stays set until both are released.
    if (event.isDown) modifierKeys_.insert(event.keyCode);
    else modifierKeys_.erase(event.keyCode);
}

std::uint64_t GnomeEventSink::modifierFlags() {
    std::uint64_t flags = 0;
    for (const auto key : modifierKeys_) flags |= modifierFlagOfKey(key);
    return flags;
}

std::shared_ptr<const Keymap> GnomeKeyboardSource::current() {
    std::string layout = "us", variant;
    GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        schemas ? g_settings_schema_source_lookup(schemas, "org.gnome.desktop.input-sources", TRUE) : nullptr;
    if (schema) {
        GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
        GVariant* sources = g_settings_get_value(settings, "sources");
        // The first source of the xkb kind is the one in use at start:
        // ("xkb", "fr+azerty") is layout fr, variant azerty.
        for (gsize i = 0; sources && i < g_variant_n_children(sources); ++i) {
            const char* kind = nullptr;
            const char* name = nullptr;
            // The & in the format borrows the strings from the variant, so they may only be used
            // before sources is released below.
            g_variant_get_child(sources, i, "(&s&s)", &kind, &name);
            // Other kinds, such as ibus input methods, name no xkb layout.
            if (std::string(kind) != "xkb") continue;
            const std::string named = name;
            const auto plus = named.find('+');
            // Without a plus sign, substr takes the whole name: "de" gives layout de and an empty
            // variant.
            layout = named.substr(0, plus);
            variant = plus == std::string::npos ? "" : named.substr(plus + 1);
            break;
        }
        if (sources) g_variant_unref(sources);
        g_object_unref(settings);
        g_settings_schema_unref(schema);
    }
    // If no keymap comes from the configured names, the plain US layout is used instead.
    if (auto keymap = Keymap::fromNames(layout, variant)) return keymap;
    return Keymap::fromNames("us");
}

}  // namespace platform
