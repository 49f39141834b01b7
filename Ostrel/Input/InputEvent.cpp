#include "Ostrel/Input/InputEvent.hpp"

namespace ostrel {

std::optional<PointerPhase> pointerPhase(std::uint8_t raw) {
    if (raw > 3) return std::nullopt;
    return static_cast<PointerPhase>(raw);
}

std::optional<PointerButton> pointerButton(std::uint8_t raw) {
    if (raw > 2) return std::nullopt;
    return static_cast<PointerButton>(raw);
}

std::optional<GesturePhase> gesturePhase(std::uint8_t raw) {
    if (raw < 1 || raw > 4) return std::nullopt;
    return static_cast<GesturePhase>(raw);
}

std::optional<SpecialKey> specialKey(std::uint8_t raw) {
    if (raw < 1 || raw > 14) return std::nullopt;
    return static_cast<SpecialKey>(raw);
}

bool InputEvent::isCritical() const {
    struct Visitor {
        static bool pressOrRelease(PointerPhase phase) { return phase == PointerPhase::down || phase == PointerPhase::up; }
        bool operator()(const Pointer& e) const { return pressOrRelease(e.phase); }
        bool operator()(const Scroll&) const { return false; }
        bool operator()(const Text&) const { return true; }
        bool operator()(const Key&) const { return true; }
        bool operator()(const PointerDelta&) const { return false; }
        bool operator()(const Button&) const { return true; }
        bool operator()(const Shortcut&) const { return true; }
        bool operator()(const RawKey&) const { return true; }
        bool operator()(const Magnify& e) const { return e.phase != GesturePhase::changed; }
        bool operator()(const Rotate& e) const { return e.phase != GesturePhase::changed; }
        bool operator()(const SmartZoom&) const { return true; }
        bool operator()(const Pen& e) const { return pressOrRelease(e.phase); }
    };
    return std::visit(Visitor{}, value);
}

}  // namespace ostrel
