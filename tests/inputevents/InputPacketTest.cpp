#include "Ostrel/Input/HardwareKeys.hpp"
#include "Ostrel/Input/InputPacket.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <map>
#include <string>

namespace ostrel {
namespace {

using E = InputEvent;

struct B {
    ByteWriter w;
    explicit B(std::uint8_t tag, std::uint32_t sequence = 77) { w.u32(sequence), w.u8(tag); }
    B& u8(std::uint8_t v) { return w.u8(v), *this; }
    B& u16(std::uint16_t v) { return w.u16(v), *this; }
    B& f32(float v) { return w.u32(std::bit_cast<std::uint32_t>(v)), *this; }
    B& text(std::string_view t) { return w.bytes(ByteView(reinterpret_cast<const std::uint8_t*>(t.data()), t.size())), *this; }
    operator Bytes() { return w.take(); }  // NOLINT: table rows convert
};

std::optional<InputEvent> readEvent(const Bytes& bytes) {
    ByteReader reader(bytes);
    const auto packet = InputPacket::read(reader);
    if (!packet) return std::nullopt;
    EXPECT_EQ(packet->sequence, 77u);
    return packet->event;
}

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();
const std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";

TEST(InputPacketRead, ChecksAndClampsEveryTag) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<InputEvent> expected;
    };
    const Case cases[] = {
        {"pointer", B(1).u8(1).u8(2).f32(0.25f).f32(0.75f), E::Pointer{PointerPhase::down, PointerButton::middle, 0.25f, 0.75f}},
        {"pointer clamped", B(1).u8(0).u8(0).f32(3.5f).f32(-7), E::Pointer{PointerPhase::move, PointerButton::left, 2, -1}},
        {"pointer phase 4", B(1).u8(4).u8(0).f32(0).f32(0), std::nullopt},
        {"pointer button 3", B(1).u8(0).u8(3).f32(0).f32(0), std::nullopt},
        {"pointer NaN", B(1).u8(0).u8(0).f32(nan).f32(0), std::nullopt},
        {"pointer infinity", B(1).u8(0).u8(0).f32(0).f32(inf), std::nullopt},
        {"pointer short", B(1).u8(0).u8(0).f32(0), std::nullopt},
        {"scroll clamped", B(2).f32(-10000).f32(5), E::Scroll{-4000, 5}},
        {"scroll NaN", B(2).f32(1).f32(nan), std::nullopt},
        {"text empty", B(3), E::Text{""}},
        {"text bad UTF-8", B(3).text("ab\xED\xA0\x80"), std::nullopt},
        {"key without modifiers", B(4).u8(14), E::Key{SpecialKey::space, Modifiers()}},
        {"key modifiers masked", B(4).u8(1).u8(0xFF), E::Key{SpecialKey::returnKey, Modifiers(0x0F)}},
        {"key 0", B(4).u8(0), std::nullopt},
        {"key 15", B(4).u8(15).u8(0), std::nullopt},
        {"pointerDelta clamped", B(5).f32(5000).f32(-3), E::PointerDelta{4000, -3}},
        {"pointerDelta infinity", B(5).f32(-inf).f32(0), std::nullopt},
        {"button", B(6).u8(1).u8(1), E::Button{true, PointerButton::right}},
        {"button isDown 2", B(6).u8(2).u8(1), std::nullopt},
        {"button 3", B(6).u8(0).u8(3), std::nullopt},
        {"shortcut", B(7).u8(0xF1).text("c"), E::Shortcut{"c", Modifiers(1)}},
        {"shortcut flag emoji", B(7).u8(8).text(flag), E::Shortcut{flag, Modifiers(8)}},
        {"shortcut two characters", B(7).u8(1).text("ab"), std::nullopt},
        {"shortcut two flags", B(7).u8(1).text(flag + flag), std::nullopt},
        {"shortcut empty", B(7).u8(1), std::nullopt},
        // One character of 17 bytes: "e" and eight combining accents.
        {"shortcut over 16 bytes", B(7).u8(1).text("e\xCC\x81\xCC\x81\xCC\x81\xCC\x81\xCC\x81\xCC\x81\xCC\x81\xCC\x81"), std::nullopt},
        {"shortcut of 15 bytes", B(7).u8(1).text("e\xCC\x81\xCC\x81\xCC\x81\xCC\x81\xCC\x81\xCC\x81\xCC\x81"),
         E::Shortcut{"e\xCC\x81\xCC\x81\xCC\x81\xCC\x81\xCC\x81\xCC\x81\xCC\x81", Modifiers(1)}},
        {"shortcut bad UTF-8", B(7).u8(1).text("\xC3"), std::nullopt},
        {"rawKey 127", B(8).u16(127).u8(1), E::RawKey{127, true}},
        {"rawKey 128", B(8).u16(128).u8(1), std::nullopt},
        {"rawKey isDown 2", B(8).u16(1).u8(2), std::nullopt},
        {"magnify clamped", B(9).u8(2).f32(9), E::Magnify{4, GesturePhase::changed}},
        {"magnify phase 0", B(9).u8(0).f32(1), std::nullopt},
        {"magnify phase 5", B(9).u8(5).f32(1), std::nullopt},
        {"magnify NaN", B(9).u8(1).f32(nan), std::nullopt},
        {"rotate clamped", B(10).u8(4).f32(720), E::Rotate{360, GesturePhase::cancelled}},
        {"rotate clamped below", B(10).u8(1).f32(-720), E::Rotate{-360, GesturePhase::began}},
        {"smartZoom, trailing left", B(11).u8(9), E::SmartZoom{}},
        {"pen clamped", B(12).u8(3).f32(-0.5f).f32(0.5f).f32(1.7f), E::Pen{PointerPhase::up, 0, 0.5f, 1}},
        {"pen phase 4", B(12).u8(4).f32(0).f32(0).f32(0), std::nullopt},
        {"pen pressure NaN", B(12).u8(0).f32(0).f32(0).f32(nan), std::nullopt},
        {"tag 0", B(0), std::nullopt},
        {"tag 13", B(13), std::nullopt},
        {"no tag", Bytes{0, 0, 0, 77}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(readEvent(c.bytes), c.expected) << c.name;
}

TEST(InputPacketRead, TextLimitIsThousandBytes) {
    std::string text(998, 'a');
    text += "\xC3\xA9";
    EXPECT_EQ(readEvent(B(3).text(text)), InputEvent(E::Text{text}));
    EXPECT_FALSE(readEvent(B(3).text(text + "b")));
}

TEST(InputPacketWrite, CutsTextAndShortcutAtWholeCharacters) {
    std::string text(999, 'a');
    text += "\xC3\xA9";  // 1001 bytes, ending in a two-byte character
    ByteWriter writer;
    InputPacket(1, E::Text{text}).write(writer);
    EXPECT_EQ(writer.size(), 5u + 999);

    ByteWriter shortcut;
    InputPacket(1, E::Shortcut{flag + "x", Modifiers(2)}).write(shortcut);
    ByteReader reader(shortcut.buffer());
    const auto read = InputPacket::read(reader);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->event, InputEvent(E::Shortcut{flag, Modifiers(2)}));
}

TEST(InputPacketWrite, EveryTagRoundTrips) {
    const InputEvent events[] = {
        E::Pointer{PointerPhase::drag, PointerButton::right, -0.5f, 1.5f}, E::Scroll{-12.5f, 3},
        E::Text{"h\xC3\xA9llo " + flag},  E::Key{SpecialKey::pageDown, Modifiers(Modifiers::shift | Modifiers::command)},
        E::PointerDelta{1, -1},            E::Button{false, PointerButton::left},
        E::Shortcut{"z", Modifiers(4)},    E::RawKey{55, false},
        E::Magnify{-0.5f, GesturePhase::ended}, E::Rotate{45, GesturePhase::began},
        E::SmartZoom{},                    E::Pen{PointerPhase::drag, 0.1f, 0.9f, 0.5f},
    };
    std::uint8_t tag = 1;
    for (const auto& event : events) {
        EXPECT_EQ(event.tag(), tag++);
        ByteWriter writer;
        InputPacket(0xFEEDBEEF, event).write(writer);
        ByteReader reader(writer.buffer());
        EXPECT_EQ(InputPacket::read(reader), InputPacket(0xFEEDBEEF, event));
        EXPECT_TRUE(reader.atEnd());
    }
}

TEST(InputEvent, CriticalEventsArePressesReleasesTypingAndGestureEdges) {
    struct Case {
        InputEvent event;
        bool critical;
    };
    const Case cases[] = {
        {E::Pointer{PointerPhase::down, {}, 0, 0}, true}, {E::Pointer{PointerPhase::up, {}, 0, 0}, true},
        {E::Pointer{PointerPhase::move, {}, 0, 0}, false}, {E::Pointer{PointerPhase::drag, {}, 0, 0}, false},
        {E::Scroll{}, false},        {E::Text{"a"}, true},        {E::Key{}, true},
        {E::PointerDelta{}, false},  {E::Button{}, true},         {E::Shortcut{"a", {}}, true},
        {E::RawKey{}, true},         {E::SmartZoom{}, true},
        {E::Magnify{0, GesturePhase::began}, true},   {E::Magnify{0, GesturePhase::changed}, false},
        {E::Magnify{0, GesturePhase::cancelled}, true}, {E::Rotate{0, GesturePhase::ended}, true},
        {E::Rotate{0, GesturePhase::changed}, false},
        {E::Pen{PointerPhase::down, 0, 0, 0}, true},  {E::Pen{PointerPhase::drag, 0, 0, 0}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.event.isCritical(), c.critical) << "tag " << int(c.event.tag());
}

TEST(Enumerations, RawValuesOutsideTheirRangeMakeNoValue) {
    EXPECT_FALSE(gesturePhase(0));
    EXPECT_EQ(gesturePhase(4), GesturePhase::cancelled);
    EXPECT_FALSE(specialKey(15));
    EXPECT_FALSE(pointerPhase(4));
    EXPECT_FALSE(pointerButton(3));
    EXPECT_EQ(SpecialKeys::allCases.front(), SpecialKey::returnKey);
    EXPECT_EQ(SpecialKeys::allCases.back(), SpecialKey::space);
    EXPECT_EQ(Modifiers(0xFF).rawValue, 0x0F);
}

// The whole table as data: every HID usage from 0 to 300 either maps to the code
// written here or to nothing.
TEST(HardwareKeys, TableMatchesTheKeyboardLayoutData) {
    std::map<int, std::uint16_t> expected;
    const auto run = [&](int first, std::initializer_list<std::uint16_t> codes) {
        for (auto code : codes) expected[first++] = code;
    };
    run(4, {0, 11, 8, 2, 14, 3, 5, 4, 34, 38, 40, 37, 46, 45, 31, 35, 12, 15, 1, 17, 32, 9, 13, 7, 16, 6});
    run(30, {18, 19, 20, 21, 23, 22, 26, 28, 25, 29});
    for (auto [usage, code] : std::initializer_list<std::pair<int, std::uint16_t>>{
             {40, 36}, {41, 53}, {42, 51}, {43, 48}, {44, 49}, {45, 27}, {46, 24}, {47, 33}, {48, 30},
             {49, 42}, {50, 42}, {51, 41}, {52, 39}, {53, 50}, {54, 43}, {55, 47}, {56, 44}, {57, 57},
             {83, 71}, {84, 75}, {85, 67}, {86, 78}, {87, 69}, {88, 76}, {89, 83}, {90, 84}, {91, 85},
             {92, 86}, {93, 87}, {94, 88}, {95, 89}, {96, 91}, {97, 92}, {98, 82}, {99, 65}, {103, 81},
             {100, 10}, {101, 110}}) {
        expected[usage] = code;
    }
    run(58, {122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111});
    run(70, {105, 107, 113, 114, 115, 116, 117, 119, 121, 124, 123, 125, 126});
    run(104, {105, 107, 113, 106, 64, 79, 80, 90});
    run(224, {59, 56, 58, 55, 62, 60, 61, 54});

    for (int usage = -1; usage <= 300; ++usage) {
        const auto found = expected.find(usage);
        const auto got = HardwareKeys::macKeyCode(usage);
        if (found == expected.end()) {
            EXPECT_FALSE(got) << "usage " << usage;
        } else {
            EXPECT_EQ(got, found->second) << "usage " << usage;
        }
        EXPECT_EQ(HardwareKeys::isModifier(usage), usage == 57 || (usage >= 224 && usage <= 231)) << usage;
    }
    EXPECT_FALSE(HardwareKeys::macKeyCode(102));
}

}  // namespace
}  // namespace ostrel
