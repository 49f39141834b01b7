#pragma once

// Keyboard layouts: what each key types, plain and with shift. Keys are named by
// Mac virtual key code (see KeyboardKeyCodes.hpp for the mapping to X keys).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// One compiled keyboard layout, in one of its groups. Immutable; safe to share
// between threads.
class Keymap {
public:
    // A fixed layout by its XKB names ("us", "fr", "de" with a variant such as
    // "nodeadkeys"); nothing when the names do not compile.
    static std::shared_ptr<const Keymap> fromNames(const std::string& layout, const std::string& variant = {});

    ~Keymap();
    Keymap(const Keymap&) = delete;
    Keymap& operator=(const Keymap&) = delete;

    // The UTF-8 text the key types with no modifiers or with shift alone; empty
    // when it types nothing (dead keys, modifiers, keys the layout leaves out).
    std::string text(std::uint16_t macKeyCode, bool shifted) const;

    struct Impl;
    explicit Keymap(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

// Where the current layout comes from. Each call of current() reads it afresh,
// so a layout change shows at once; nothing when there is no layout to read.
class KeyboardSource {
public:
    virtual ~KeyboardSource() = default;
    virtual std::shared_ptr<const Keymap> current() = 0;
};

// Always the same layout (tests, and hosts without an X server).
class FixedKeyboardSource final : public KeyboardSource {
public:
    explicit FixedKeyboardSource(std::shared_ptr<const Keymap> keymap) : keymap_(std::move(keymap)) {}
    std::shared_ptr<const Keymap> current() override { return keymap_; }

private:
    std::shared_ptr<const Keymap> keymap_;
};

// The live layout of an X server's core keyboard, in its current group.
class X11KeyboardSource final : public KeyboardSource {
public:
    // Nothing when the display cannot be opened or has no XKB extension.
    // `authFile` as for the event sink: the cookie of one of our virtual displays.
    static std::unique_ptr<X11KeyboardSource> open(const std::string& displayName, const std::string& authFile = {});
    ~X11KeyboardSource() override;
    X11KeyboardSource(const X11KeyboardSource&) = delete;
    X11KeyboardSource& operator=(const X11KeyboardSource&) = delete;

    std::shared_ptr<const Keymap> current() override;

    struct Impl;

private:
    explicit X11KeyboardSource(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Unicode lower-casing of UTF-8 text, character by character (invalid bytes are
// kept as they are); for matching key texts without regard to case.
std::string lowercased(std::string_view utf8);

}  // namespace platform
