#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace ostrel {

enum class PointerPhase : std::uint8_t { move = 0, down = 1, drag = 2, up = 3 };
enum class PointerButton : std::uint8_t { left = 0, right = 1, middle = 2 };
enum class GesturePhase : std::uint8_t { began = 1, changed = 2, ended = 3, cancelled = 4 };
enum class SpecialKey : std::uint8_t {
    returnKey = 1,
    deleteKey = 2,
    escape = 3,
    tab = 4,
    left = 5,
    right = 6,
    up = 7,
    down = 8,
    forwardDelete = 9,
    home = 10,
    end = 11,
    pageUp = 12,
    pageDown = 13,
    space = 14,
};

// The enumerations from their wire bytes; nothing for any other byte.
std::optional<PointerPhase> pointerPhase(std::uint8_t raw);
std::optional<PointerButton> pointerButton(std::uint8_t raw);
std::optional<GesturePhase> gesturePhase(std::uint8_t raw);
std::optional<SpecialKey> specialKey(std::uint8_t raw);

namespace SpecialKeys {
// Every special key in wire order.
inline constexpr std::array<SpecialKey, 14> allCases = {
    SpecialKey::returnKey, SpecialKey::deleteKey, SpecialKey::escape,        SpecialKey::tab,
    SpecialKey::left,      SpecialKey::right,   SpecialKey::up,            SpecialKey::down,
    SpecialKey::forwardDelete, SpecialKey::home, SpecialKey::end,          SpecialKey::pageUp,
    SpecialKey::pageDown,  SpecialKey::space,
};
}  // namespace SpecialKeys

// Modifier keys held with a key or shortcut; only the low four bits exist.
struct Modifiers {
    static constexpr std::uint8_t command = 1;
    static constexpr std::uint8_t option = 2;
    static constexpr std::uint8_t control = 4;
    static constexpr std::uint8_t shift = 8;
    static constexpr std::uint8_t all = command | option | control | shift;

    std::uint8_t rawValue = 0;

    constexpr Modifiers() = default;
    constexpr explicit Modifiers(std::uint8_t raw) : rawValue(static_cast<std::uint8_t>(raw & all)) {}
    constexpr bool contains(std::uint8_t flag) const { return (rawValue & flag) == flag; }

    friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

// One thing the client did with its screen, trackpad, pen or keyboard.
// Coordinates are fractions of the target display (0 left/top, 1 right/bottom).
struct InputEvent {
    struct Pointer {
        PointerPhase phase = PointerPhase::move;
        PointerButton button = PointerButton::left;
        float x = 0, y = 0;
        friend bool operator==(const Pointer&, const Pointer&) = default;
    };
    struct Scroll {
        float dx = 0, dy = 0;
        friend bool operator==(const Scroll&, const Scroll&) = default;
    };
    struct Text {
        std::string text;
        friend bool operator==(const Text&, const Text&) = default;
    };
    struct Key {
        SpecialKey key = SpecialKey::returnKey;
        Modifiers modifiers;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct PointerDelta {
        float dx = 0, dy = 0;
        friend bool operator==(const PointerDelta&, const PointerDelta&) = default;
    };
    struct Button {
        bool isDown = false;
        PointerButton button = PointerButton::left;
        friend bool operator==(const Button&, const Button&) = default;
    };
    struct Shortcut {
        std::string character;
        Modifiers modifiers;
        friend bool operator==(const Shortcut&, const Shortcut&) = default;
    };
    struct RawKey {
        std::uint16_t keyCode = 0;
        bool isDown = false;
        friend bool operator==(const RawKey&, const RawKey&) = default;
    };
    struct Magnify {
        float amount = 0;
        GesturePhase phase = GesturePhase::began;
        friend bool operator==(const Magnify&, const Magnify&) = default;
    };
    struct Rotate {
        float degrees = 0;
        GesturePhase phase = GesturePhase::began;
        friend bool operator==(const Rotate&, const Rotate&) = default;
    };
    struct SmartZoom {
        friend bool operator==(const SmartZoom&, const SmartZoom&) = default;
    };
    struct Pen {
        PointerPhase phase = PointerPhase::move;
        float x = 0, y = 0, pressure = 0;
        friend bool operator==(const Pen&, const Pen&) = default;
    };

    // The alternatives in wire-tag order: tag = index + 1.
    using Value = std::variant<Pointer, Scroll, Text, Key, PointerDelta, Button, Shortcut, RawKey, Magnify, Rotate,
                               SmartZoom, Pen>;
    Value value;

    InputEvent() : value(Pointer{}) {}
    template <typename T>
        requires std::is_constructible_v<Value, T&&>
    InputEvent(T&& event) : value(std::forward<T>(event)) {}  // NOLINT: events convert implicitly

    std::uint8_t tag() const { return static_cast<std::uint8_t>(value.index() + 1); }

    // Events that must not be lost or merged: presses, releases, typing and the
    // start and end of gestures. Moves, drags, scrolls and gesture changes are not.
    bool isCritical() const;

    template <typename T>
    const T* as() const {
        return std::get_if<T>(&value);
    }

    friend bool operator==(const InputEvent&, const InputEvent&) = default;
};

}  // namespace ostrel
