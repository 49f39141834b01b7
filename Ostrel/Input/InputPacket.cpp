#include "Ostrel/Input/InputPacket.hpp"

#include "Ostrel/Text/Text.hpp"
#include "Ostrel/Wire/Float.hpp"

#include <algorithm>

namespace ostrel {
namespace {

using Event = InputEvent;

struct Writer {
    ByteWriter& w;
    void operator()(const Event::Pointer& e) const {
        w.u8(static_cast<std::uint8_t>(e.phase));
        w.u8(static_cast<std::uint8_t>(e.button));
        writeF32(w, e.x);
        writeF32(w, e.y);
    }
    void operator()(const Event::Scroll& e) const {
        writeF32(w, e.dx);
        writeF32(w, e.dy);
    }
    void operator()(const Event::Text& e) const {
        w.bytes(Text::bytesOf(Text::prefixBytes(e.text, InputPacket::maxTextBytes)));
    }
    void operator()(const Event::Key& e) const {
        w.u8(static_cast<std::uint8_t>(e.key));
        w.u8(e.modifiers.rawValue);
    }
    void operator()(const Event::PointerDelta& e) const {
        writeF32(w, e.dx);
        writeF32(w, e.dy);
    }
    void operator()(const Event::Button& e) const {
        w.u8(e.isDown ? 1 : 0);
        w.u8(static_cast<std::uint8_t>(e.button));
    }
    void operator()(const Event::Shortcut& e) const {
        w.u8(e.modifiers.rawValue);
        w.bytes(Text::bytesOf(Text::firstCharacter(e.character)));
    }
    void operator()(const Event::RawKey& e) const {
        w.u16(e.keyCode);
        w.u8(e.isDown ? 1 : 0);
    }
    void operator()(const Event::Magnify& e) const {
        w.u8(static_cast<std::uint8_t>(e.phase));
        writeF32(w, e.amount);
    }
    void operator()(const Event::Rotate& e) const {
        w.u8(static_cast<std::uint8_t>(e.phase));
        writeF32(w, e.degrees);
    }
    void operator()(const Event::SmartZoom&) const {}
    void operator()(const Event::Pen& e) const {
        w.u8(static_cast<std::uint8_t>(e.phase));
        writeF32(w, e.x);
        writeF32(w, e.y);
        writeF32(w, e.pressure);
    }
};

std::optional<float> finiteClamped(ByteReader& r, float low, float high) {
    const auto v = readFiniteF32(r);
    if (!v) return std::nullopt;
    return std::clamp(*v, low, high);
}

std::optional<bool> readBool(ByteReader& r) {
    const auto v = r.u8();
    if (!v || *v > 1) return std::nullopt;
    return *v == 1;
}

std::optional<std::string> readText(ByteReader& r, std::size_t maxBytes) {
    if (r.remaining() > maxBytes) return std::nullopt;
    return Text::decodeUtf8(r.rest());
}

template <typename Delta>
std::optional<Event> readDelta(ByteReader& r) {
    const auto dx = readFiniteF32(r);
    const auto dy = readFiniteF32(r);
    if (!dx || !dy) return std::nullopt;
    const float m = InputPacket::maxDelta;
    return Event(Delta{std::clamp(*dx, -m, m), std::clamp(*dy, -m, m)});
}

std::optional<Event> readEvent(std::uint8_t tag, ByteReader& r) {
    switch (tag) {
        case 1: {
            const auto phase = r.u8();
            const auto button = r.u8();
            if (!phase || !button) return std::nullopt;
            const auto p = pointerPhase(*phase);
            const auto b = pointerButton(*button);
            if (!p || !b) return std::nullopt;
            const auto x = finiteClamped(r, -1, 2);
            const auto y = finiteClamped(r, -1, 2);
            if (!x || !y) return std::nullopt;
            return Event(Event::Pointer{*p, *b, *x, *y});
        }
        case 2:
            return readDelta<Event::Scroll>(r);
        case 3: {
            auto text = readText(r, InputPacket::maxTextBytes);
            if (!text) return std::nullopt;
            return Event(Event::Text{std::move(*text)});
        }
        case 4: {
            const auto raw = r.u8();
            if (!raw) return std::nullopt;
            const auto key = specialKey(*raw);
            if (!key) return std::nullopt;
            return Event(Event::Key{*key, Modifiers(r.u8().value_or(0))});
        }
        case 5:
            return readDelta<Event::PointerDelta>(r);
        case 6: {
            const auto isDown = readBool(r);
            const auto raw = r.u8();
            if (!isDown || !raw) return std::nullopt;
            const auto button = pointerButton(*raw);
            if (!button) return std::nullopt;
            return Event(Event::Button{*isDown, *button});
        }
        case 7: {
            const auto modifiers = r.u8();
            if (!modifiers) return std::nullopt;
            auto text = readText(r, InputPacket::maxShortcutBytes);
            if (!text || Text::characterCount(*text) != 1) return std::nullopt;
            return Event(Event::Shortcut{std::move(*text), Modifiers(*modifiers)});
        }
        case 8: {
            const auto keyCode = r.u16();
            if (!keyCode || *keyCode >= 128) return std::nullopt;
            const auto isDown = readBool(r);
            if (!isDown) return std::nullopt;
            return Event(Event::RawKey{*keyCode, *isDown});
        }
        case 9:
        case 10: {
            const auto raw = r.u8();
            if (!raw) return std::nullopt;
            const auto phase = gesturePhase(*raw);
            if (!phase) return std::nullopt;
            const float limit = tag == 9 ? 4.0f : 360.0f;
            const auto amount = finiteClamped(r, -limit, limit);
            if (!amount) return std::nullopt;
            if (tag == 9) return Event(Event::Magnify{*amount, *phase});
            return Event(Event::Rotate{*amount, *phase});
        }
        case 11:
            return Event(Event::SmartZoom{});
        case 12: {
            const auto raw = r.u8();
            if (!raw) return std::nullopt;
            const auto phase = pointerPhase(*raw);
            if (!phase) return std::nullopt;
            const auto x = finiteClamped(r, 0, 1);
            const auto y = finiteClamped(r, 0, 1);
            const auto pressure = finiteClamped(r, 0, 1);
            if (!x || !y || !pressure) return std::nullopt;
            return Event(Event::Pen{*phase, *x, *y, *pressure});
        }
        default:
            return std::nullopt;
    }
}

}  // namespace

void InputPacket::write(ByteWriter& writer) const {
    writer.u32(sequence);
    writer.u8(event.tag());
    std::visit(Writer{writer}, event.value);
}

std::optional<InputPacket> InputPacket::read(ByteReader& reader) {
    const auto sequence = reader.u32();
    if (!sequence) return std::nullopt;
    const auto tag = reader.u8();
    if (!tag) return std::nullopt;
    auto event = readEvent(*tag, reader);
    if (!event) return std::nullopt;
    return InputPacket(*sequence, std::move(*event));
}

}  // namespace ostrel
