/*
 * Feeds hand-built bytes to `Packet::decode` and checks that each input gives the expected packet
 * or is refused. The bytes come from a small builder and not from `encode`, so a mistake shared by
 * encoder and decoder can't hide here. One table of named rows serves three tests: the exact
 * result, the coverage of all 20 kinds, and the behaviour on shortened input. A new row is
 * therefore picked up by all three.
 */
#include "Ostrel/Wire/ByteWriter.hpp"
#include "Ostrel/Wire/Packet.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <set>
#include <string>

namespace ostrel {
namespace {

// Builds packet bytes field by field.
struct B {
    ByteWriter w;
    // The type byte comes first in every packet, so a builder can't be made without one.
    explicit B(std::uint8_t type) { w.u8(type); }
    B& u8(std::uint8_t v) { return w.u8(v), *this; }
    B& u16(std::uint16_t v) { return w.u16(v), *this; }
    B& u32(std::uint32_t v) { return w.u32(v), *this; }
    B& u64(std::uint64_t v) { return w.u64(v), *this; }
    // Writes the bit pattern, so NaN, infinities and negative zero reach the decoder unchanged.
    B& f32(float v) { return w.u32(std::bit_cast<std::uint32_t>(v)), *this; }
    // The default byte is the letter A, so the same fill can serve as payload or as valid UTF-8
    // text.
    B& fill(std::size_t n, std::uint8_t v = 0x41) { return w.bytes(Bytes(n, v)), *this; }
    B& text(std::string_view t) { return w.bytes(ByteView(reinterpret_cast<const std::uint8_t*>(t.data()), t.size())), *this; }
    // Ten bytes: 1 + 2 + 2 + 1 + 4. The scale byte is left to the row, since a hello is valid with
    // or without it.
    B& hello() { return u8(2).u16(1920).u16(1080).u8(60).u32(8000); }
    // Only the loss can be varied, as it is the field whose upper limit the table tests. The
    // closing text has no length in front and runs to the end of the packet.
    B& report(std::uint16_t loss = 25) {
        for (std::uint16_t v : {60, 120, 300, 80, 400}) u16(v);
        return u16(loss).u16(1).u16(2).u32(9000).u8(1).text("wifi");
    }
    // Implicit, so that a chain of calls can stand where a row needs `Bytes`. The chain refers to
    // a temporary, so the conversion has to happen within the same expression.
    operator Bytes() { return w.take(); }  // NOLINT: table rows convert
};

// The packet that `B::hello()` should decode to. Scale 0 is also what a hello without a scale byte
// must give.
ostrel::Hello stream(std::uint8_t scale = 0) {
    ostrel::Hello h(1920, 1080, 60, 8000);
    h.scale = scale;
    return h;
}

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

struct Case {
    const char* name;
    Bytes bytes;
    std::optional<Packet> expected;  // nothing: refused
};

// Rows come in groups by kind, mostly an accepted one beside inputs just past a limit. Extra bytes
// at the end are ignored for hello, keepalive, requestKeyframe, bye, focusHint, keyLabels and
// videoNack, but refused for ping, pong, messageAck, blobRequest and blobAck. Focus coordinates
// out of range are clamped, 1.5 to 1 and -0.25 to 0, while NaN and infinity are refused. Of the
// video keyframe byte just bit 0 counts, so 0xFE means no keyframe.
std::vector<Case> cases() {
    // Parentheses matter: this is 50 bytes of 0x41, the same as `fill(50)`, whereas braces would
    // make two bytes. At offset 100 of a 150-byte blob it ends exactly at the total; 51 bytes
    // would pass it.
    const Bytes a50(50, 0x41);
    // In the row where the offset wraps, 0xFFFFFFFF + 2 is 1 in 32-bit arithmetic, which would
    // look as if it were inside the total. The decoder's range check must therefore not wrap. Text
    // limits count bytes, not characters: a menu title of 200 bytes passes and 201 is refused, as
    // is a title that ends in the middle of a character.
    return {
        {"empty input", Bytes{}, std::nullopt},
        {"type 0", Bytes{0x00}, std::nullopt},
        {"type 21", Bytes{0x15}, std::nullopt},
        {"type 255", Bytes{0xFF, 0, 0}, std::nullopt},

        {"hello without scale", B(1).hello(), Packet(Packet::Hello{stream()})},
        {"hello with scale", B(1).hello().u8(2), Packet(Packet::Hello{stream(2)})},
        {"hello trailing ignored", B(1).hello().u8(2).u8(9), Packet(Packet::Hello{stream(2)})},
        {"hello short", B(1).u8(2).u16(1920).u16(1080).u8(60).u16(0), std::nullopt},

        {"keepalive", Bytes{0x02}, Packet(Packet::Keepalive{})},
        {"keepalive trailing ignored", Bytes{0x02, 0xFF}, Packet(Packet::Keepalive{})},
        {"requestKeyframe trailing ignored", Bytes{0x03, 0x00}, Packet(Packet::RequestKeyframe{})},
        {"bye trailing ignored", Bytes{0x05, 0x01, 0x02}, Packet(Packet::Bye{})},

        {"video last index", B(4).u32(7).u16(2).u16(3).u8(1).u64(99).fill(5),
         Packet(Packet::Video{{7, 2, 3, true, 99, Bytes(5, 0x41)}})},
        {"video index equals count", B(4).u32(7).u16(3).u16(3).u8(1).u64(99).fill(5), std::nullopt},
        {"video count zero", B(4).u32(7).u16(0).u16(0).u8(0).u64(99), std::nullopt},
        {"video keyframe bit 0 only", B(4).u32(7).u16(0).u16(1).u8(0xFE).u64(1),
         Packet(Packet::Video{{7, 0, 1, false, 1, {}}})},
        {"video header cut", B(4).u32(7).u16(0).u16(1).u8(1).u32(0), std::nullopt},

        {"input smartZoom", B(6).u32(5).u8(11), Packet(Packet::Input{{5, InputEvent::SmartZoom{}}})},
        {"input refused event", B(6).u32(5).u8(13), std::nullopt},

        {"focusHint clamped", B(7).f32(1.5f).f32(-0.25f), Packet(Packet::FocusHint{1, 0})},
        {"focusHint negative zero", B(7).f32(-0.0f).f32(0.5f).u8(1), Packet(Packet::FocusHint{0, 0.5f})},
        {"focusHint NaN", B(7).f32(nan).f32(0.5f), std::nullopt},
        {"focusHint infinity", B(7).f32(0.5f).f32(-inf), std::nullopt},
        {"focusHint short", B(7).f32(0.5f), std::nullopt},

        {"keyLabels empty", Bytes{0x08, 0x00}, Packet(Packet::KeyLabels{})},
        {"keyLabels one entry, trailing ignored", B(8).u8(1).u16(127).u8(1).text("a").u8(1).text("A").u8(0),
         Packet(Packet::KeyLabels{{{127, "a", "A"}}})},
        {"keyLabels keyCode 128", B(8).u8(1).u16(128).u8(1).text("a").u8(1).text("A"), std::nullopt},
        {"keyLabels entry cut short", B(8).u8(2).u16(0).u8(1).text("a").u8(0).u16(1).u8(2).text("b"), std::nullopt},
        {"keyLabels label not UTF-8", B(8).u8(1).u16(0).u8(1).u8(0xC3).u8(0), std::nullopt},

        {"message", B(9).u16(300).u8(1).u8(2).fill(3), Packet(Packet::Message{{300, 1, 2, Bytes(3, 0x41)}})},
        {"message count zero", B(9).u16(300).u8(0).u8(0), std::nullopt},
        {"message index equals count", B(9).u16(300).u8(2).u8(2), std::nullopt},
        {"message header cut", B(9).u16(300).u8(0), std::nullopt},

        {"menuRequest search", B(10).u16(4).u8(2).u8(2).u8(1).u8(3).text("Save"),
         Packet(Packet::MenuRequest{{4, {1, 3}, false, "Save", true}})},
        {"menuRequest press, title of 200 bytes", B(10).u16(4).u8(1).u8(0).fill(200),
         Packet(Packet::MenuRequest{{4, {}, true, std::string(200, 'A'), false}})},
        {"menuRequest mode 3", B(10).u16(4).u8(3).u8(0), std::nullopt},
        {"menuRequest path of 9", B(10).u16(4).u8(0).u8(9).fill(9, 0), std::nullopt},
        {"menuRequest path cut", B(10).u16(4).u8(0).u8(3).u8(0), std::nullopt},
        {"menuRequest title 201 bytes", B(10).u16(4).u8(1).u8(0).fill(201), std::nullopt},
        {"menuRequest title not UTF-8", B(10).u16(4).u8(1).u8(0).u8(0xE2).u8(0x82), std::nullopt},

        {"ping", B(11).u64(42), Packet(Packet::Ping{42})},
        {"ping trailing refused", B(11).u64(42).u8(0), std::nullopt},
        {"ping short", B(11).u32(42), std::nullopt},

        {"pong", B(12).u64(1).u64(2).u64(3), Packet(Packet::Pong{{1, 2, 3}})},
        {"pong trailing refused", B(12).u64(1).u64(2).u64(3).u8(0), std::nullopt},
        {"pong short", B(12).u64(1).u64(2).u32(3), std::nullopt},

        {"clientReport", B(13).report(),
         Packet(Packet::ClientReport{{60, 120, 300, 80, 400, 25, 1, 2, 9000, true, "wifi"}})},
        {"clientReport loss above 10000", B(13).report(10001), std::nullopt},

        {"reconfigure with scale", B(14).hello().u8(3), Packet(Packet::Reconfigure{stream(3)})},
        {"reconfigure short", B(14).u8(2), std::nullopt},

        {"messageAck", B(15).u16(9), Packet(Packet::MessageAck{9})},
        {"messageAck trailing refused", B(15).u16(9).u8(0), std::nullopt},
        {"messageAck short", B(15).u8(9), std::nullopt},
        {"blobRequest", B(16).u16(9), Packet(Packet::BlobRequest{9})},
        {"blobRequest trailing refused", B(16).u16(9).u8(0), std::nullopt},

        {"blobData fills the total", B(17).u16(1).u32(100).u32(150).fill(50),
         Packet(Packet::BlobData{1, 100, 150, a50})},
        {"blobData past the total", B(17).u16(1).u32(100).u32(150).fill(51), std::nullopt},
        {"blobData empty payload", B(17).u16(1).u32(0).u32(150), std::nullopt},
        {"blobData largest chunk", B(17).u16(1).u32(0).u32(1164).fill(1164),
         Packet(Packet::BlobData{1, 0, 1164, Bytes(1164, 0x41)})},
        {"blobData chunk too large", B(17).u16(1).u32(0).u32(5000).fill(1165), std::nullopt},
        {"blobData total too large", B(17).u16(1).u32(0).u32(100'000'001).fill(1), std::nullopt},
        {"blobData offset wraps", B(17).u16(1).u32(0xFFFFFFFF).u32(100'000'000).fill(2), std::nullopt},

        {"blobAck", B(18).u16(1).u32(7), Packet(Packet::BlobAck{1, 7})},
        {"blobAck trailing refused", B(18).u16(1).u32(7).u8(0), std::nullopt},
        {"blobAck short", B(18).u16(1).u16(7), std::nullopt},

        {"audio", B(19).u32(3).u64(4).fill(1), Packet(Packet::Audio{3, 4, Bytes(1, 0x41)})},
        {"audio largest", B(19).u32(3).u64(4).fill(1100), Packet(Packet::Audio{3, 4, Bytes(1100, 0x41)})},
        {"audio too large", B(19).u32(3).u64(4).fill(1101), std::nullopt},
        {"audio empty", B(19).u32(3).u64(4), std::nullopt},

        {"videoNack whole frame", B(20).u32(8).u8(0), Packet(Packet::VideoNack{8, {}})},
        {"videoNack indices, trailing ignored", B(20).u32(8).u8(2).u16(1).u16(5).u8(0),
         Packet(Packet::VideoNack{8, {1, 5}})},
        {"videoNack index missing", B(20).u32(8).u8(2).u16(1), std::nullopt},
    };
}

TEST(PacketDecode, EveryKindFollowsItsRules) {
    for (const auto& c : cases()) {
        const auto decoded = Packet::decode(c.bytes);
        // Compares optionals, so a refusal matches only a row that expects nothing. The name tells
        // which row failed.
        EXPECT_EQ(decoded, c.expected) << c.name;
    }
}

TEST(PacketDecode, EveryKindIsCovered) {
    std::set<std::uint8_t> seen;
    for (const auto& c : cases()) {
        // Only accepted rows count, so a kind that has nothing but refusals is still missing. A
        // new kind needs a valid row and a higher count below.
        if (c.expected) seen.insert(static_cast<std::uint8_t>(c.expected->type()));
    }
    EXPECT_EQ(seen.size(), 20u);
}

TEST(PacketDecode, CutsOfValidPacketsNeverDecodeOutOfBounds) {
    // Each valid case cut short at every length must either be refused or decode
    // to a packet whose encoding is that prefix or shorter; sanitizers watch reads.
    for (const auto& c : cases()) {
        // Starts at empty input and stops one short of the full length, which the first test
        // covers. Rows that are refused as a whole are cut too.
        for (std::size_t cut = 0; cut < c.bytes.size(); ++cut) {
            const auto decoded = Packet::decode(ByteView(c.bytes).first(cut));
            if (decoded) {
                // Shorter is allowed because ignored trailing bytes aren't encoded again: bye cut
                // to 2 bytes decodes, and encodes to 1. A hello cut before its scale byte is 11
                // bytes long and decodes with scale 0, so `encode` must leave out a zero scale to
                // stay within the limit.
                EXPECT_LE(decoded->encode().size(), cut) << c.name << " cut at " << cut;
            }
        }
    }
}

}  // namespace
}  // namespace ostrel
