/*
 * Checks `Packet::encode` against `Packet::decode` in two ways. A seeded generator makes packets
 * of all 20 kinds, which must come back equal after a round trip. The other tests hand `encode`
 * bare packets or ones too long or invalid for the wire, and check that it trims or leaves out
 * just enough for the decoder to accept the rest.
 */
#include "Ostrel/Text/Text.hpp"
#include "Ostrel/Wire/Packet.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace ostrel {
namespace {

// Generates valid packets of every kind from a seeded generator.
class Generator {
public:
    // A fixed seed repeats the same run with one toolchain. The standard doesn't fix the output of
    // its distributions, so another library may draw other packets.
    explicit Generator(unsigned seed) : rng_(seed) {}

    template <typename T>
    T num(T low = std::numeric_limits<T>::min(), T high = std::numeric_limits<T>::max()) {
        // Drawn as 64-bit because the standard distribution doesn't support 8-bit types. Both ends
        // are included. The bounds become unsigned, so a signed T needs an explicit low of 0 or
        // more.
        return static_cast<T>(std::uniform_int_distribution<std::uint64_t>(low, high)(rng_));
    }
    float real(float low, float high) { return std::uniform_real_distribution<float>(low, high)(rng_); }
    bool coin() { return num<int>(0, 1) == 1; }
    Bytes bytes(std::size_t low, std::size_t high) {
        Bytes out(num<std::size_t>(low, high));
        for (auto& b : out) b = num<std::uint8_t>();
        return out;
    }
    // The limit counts characters, not bytes: the last piece is a flag of 8 bytes that is one
    // character, so `text(4)` can reach 32 bytes.
    std::string text(std::size_t maxCharacters) {
        static const char* const pieces[] = {"a", "Z", "7", " ", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"};
        std::string out;
        const auto n = num<std::size_t>(0, maxCharacters);
        // The highest index must follow the length of `pieces`.
        for (std::size_t i = 0; i < n; ++i) out += pieces[num<std::size_t>(0, 6)];
        return out;
    }
    ostrel::Hello hello() {
        ostrel::Hello h(num<std::uint16_t>(), num<std::uint16_t>(), num<std::uint8_t>(), num<std::uint32_t>());
        h.version = num<std::uint8_t>();
        h.scale = num<std::uint8_t>();
        return h;
    }
    InputEvent event() {
        const auto phase = [&] { return static_cast<PointerPhase>(num<int>(0, 3)); };
        const auto button = [&] { return static_cast<PointerButton>(num<int>(0, 2)); };
        // Gesture phases start at 1, while pointer phases and buttons start at 0.
        const auto gesture = [&] { return static_cast<GesturePhase>(num<int>(1, 4)); };
        switch (num<int>(1, 12)) {
            // Goes beyond 0 to 1 on purpose: pointer positions must come back unclamped, unlike
            // those of a focus hint.
            case 1: return InputEvent::Pointer{phase(), button(), real(-1, 2), real(-1, 2)};
            case 2: return InputEvent::Scroll{real(-4000, 4000), real(-4000, 4000)};
            case 3: return InputEvent::Text{text(100)};
            case 4: return InputEvent::Key{static_cast<SpecialKey>(num<int>(1, 14)), Modifiers(num<std::uint8_t>())};
            case 5: return InputEvent::PointerDelta{real(-4000, 4000), real(-4000, 4000)};
            case 6: return InputEvent::Button{coin(), button()};
            // `text(1)` may be empty, so the added x makes sure that there is one character to
            // keep: nothing gives "x", while "Z" gives "Zx" and is cut to "Z".
            case 7: return InputEvent::Shortcut{Text::prefixCharacters(text(1) + "x", 1), Modifiers(num<std::uint8_t>())};
            case 8: return InputEvent::RawKey{num<std::uint16_t>(0, 127), coin()};
            case 9: return InputEvent::Magnify{real(-4, 4), gesture()};
            case 10: return InputEvent::Rotate{real(-360, 360), gesture()};
            case 11: return InputEvent::SmartZoom{};
            default: return InputEvent::Pen{phase(), real(0, 1), real(0, 1), real(0, 1)};
        }
    }
    // `kind` is the type byte on the wire, 1 to 20, with 20 handled by the default branch. Where
    // fields depend on each other, the limiting one is drawn first.
    Packet packet(int kind) {
        switch (kind) {
            case 1: return Packet::Hello{hello()};
            case 2: return Packet::Keepalive{};
            case 3: return Packet::RequestKeyframe{};
            case 4: {
                // At least 1, so that `count - 1` is a valid highest index.
                const auto count = num<std::uint16_t>(1);
                // The header takes 1 + 4 + 2 + 2 + 1 + 8 = 18 bytes, so a payload of 1157 fills a
                // packet to 1175.
                return Packet::Video{{num<std::uint32_t>(), num<std::uint16_t>(0, count - 1), count, coin(),
                                      num<std::uint64_t>(), bytes(0, 1157)}};
            }
            case 5: return Packet::Bye{};
            case 6: return Packet::Input{{num<std::uint32_t>(), event()}};
            // Stays within the range that the decoder doesn't clamp, or the result would differ.
            case 7: return Packet::FocusHint{real(0.001f, 1), real(0.001f, 1)};
            case 8: {
                Packet::KeyLabels p;
                const auto n = num<std::size_t>(0, 40);
                // Key codes stop at 127 and labels at four characters, because `encode` leaves out
                // higher codes and cuts longer labels.
                for (std::size_t i = 0; i < n; ++i) p.labels.push_back({num<std::uint16_t>(0, 127), text(4), text(4)});
                return p;
            }
            case 9: {
                const auto count = num<std::uint8_t>(1);
                // The header is 5 bytes here, which leaves 1170 for the payload.
                return Packet::Message{{num<std::uint16_t>(), num<std::uint8_t>(0, count - 1), count, bytes(0, 1170)}};
            }
            case 10: {
                // A press and a search can't both be sent, as the press wins in `encode`, so the
                // search flag is drawn only without a press.
                const bool perform = coin();
                return Packet::MenuRequest{{num<std::uint16_t>(), bytes(0, 8), perform,
                                            Text::prefixBytes(text(60), 200), !perform && coin()}};
            }
            case 11: return Packet::Ping{num<std::uint64_t>()};
            case 12: return Packet::Pong{{num<std::uint64_t>(), num<std::uint64_t>(), num<std::uint64_t>()}};
            case 13:
                return Packet::ClientReport{{num<std::uint16_t>(), num<std::uint16_t>(), num<std::uint16_t>(),
                                             num<std::uint16_t>(), num<std::uint16_t>(), num<std::uint16_t>(0, 10000),
                                             num<std::uint16_t>(), num<std::uint16_t>(), num<std::uint32_t>(), coin(),
                                             "wired (5 GHz) wifi-6/cell"}};
            case 14: return Packet::Reconfigure{hello()};
            case 15: return Packet::MessageAck{num<std::uint16_t>()};
            case 16: return Packet::BlobRequest{num<std::uint16_t>()};
            case 17: {
                Bytes payload = bytes(1, 1164);
                // The payload's size is needed first: with 1000 bytes, the offset may be at most
                // 99,999,000, and the total is drawn from offset + 1000 upwards. The chunk thus
                // always ends within its blob.
                const auto offset = num<std::uint32_t>(0, 100'000'000 - static_cast<std::uint32_t>(payload.size()));
                const auto total = num<std::uint32_t>(offset + static_cast<std::uint32_t>(payload.size()), 100'000'000);
                return Packet::BlobData{num<std::uint16_t>(), offset, total, std::move(payload)};
            }
            case 18: return Packet::BlobAck{num<std::uint16_t>(), num<std::uint32_t>()};
            case 19: return Packet::Audio{num<std::uint32_t>(), num<std::uint64_t>(), bytes(1, 1100)};
            default: {
                Packet::VideoNack p{num<std::uint32_t>(), {}};
                // The number of indices travels in one byte. None at all is valid and asks for the
                // whole frame.
                const auto n = num<std::size_t>(0, 255);
                for (std::size_t i = 0; i < n; ++i) p.indices.push_back(num<std::uint16_t>());
                return p;
            }
        }
    }

private:
    std::mt19937_64 rng_;
};

TEST(PacketRoundTrip, GeneratedValidPacketsOfEveryKindComeBackEqual) {
    Generator gen(20240601);
    for (int kind = 1; kind <= 20; ++kind) {
        for (int i = 0; i < 200; ++i) {
            const Packet packet = gen.packet(kind);
            // Checks the generator itself, so that a wrong branch isn't taken for an encoding
            // error.
            ASSERT_EQ(static_cast<int>(packet.type()), kind);
            const Bytes bytes = packet.encode();
            ASSERT_EQ(bytes.front(), kind);
            EXPECT_EQ(Packet::decode(bytes), packet) << "kind " << kind << " sample " << i;
        }
    }
}

TEST(PacketEncode, BareKindsAreOneByte) {
    EXPECT_EQ(Packet(Packet::Keepalive{}).encode(), Bytes{0x02});
    EXPECT_EQ(Packet(Packet::RequestKeyframe{}).encode(), Bytes{0x03});
    EXPECT_EQ(Packet(Packet::Bye{}).encode(), Bytes{0x05});
    // Not quite bare: an empty label list still carries its count byte.
    EXPECT_EQ(Packet(Packet::KeyLabels{}).encode(), (Bytes{0x08, 0x00}));
}

const std::string family =
    "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // 18 bytes, one character

std::vector<KeyLabel> decodeLabels(const Packet& packet) {
    const auto decoded = Packet::decode(packet.encode());
    EXPECT_TRUE(decoded);
    // An `ASSERT` can't be used in a function that returns a value, so the failure is recorded
    // above and an empty list keeps the caller from reading a missing packet.
    if (!decoded) return {};
    return decoded->as<Packet::KeyLabels>()->labels;
}

TEST(KeyLabelsEncode, CutsLabelsAndTheListToWhatFits) {
    Packet::KeyLabels many;
    // The remainder keeps all codes valid. Cut to four characters, an entry takes 2 + 1 + 4 + 1 +
    // 1 = 9 bytes, so 120 of them need 1082 with the header. The limit met here is therefore the
    // count, not the packet size.
    for (int i = 0; i < 130; ++i) many.labels.push_back({static_cast<std::uint16_t>(i % 128), "abcdef", "x"});
    const auto labels = decodeLabels(many);
    ASSERT_EQ(labels.size(), 120u);
    EXPECT_EQ(labels[0].plain, "abcd");

    // Entries of 4 + 72 + 72 bytes: seven fit (1038 bytes), the eighth would pass
    // 1175, and the small one after it is not tried.
    Packet::KeyLabels wide;
    std::string four;
    // Four characters in 72 bytes, so these labels aren't shortened and the packet size decides.
    for (int i = 0; i < 4; ++i) four += family;
    for (int i = 0; i < 8; ++i) wide.labels.push_back({1, four, four});
    wide.labels.push_back({2, "a", "A"});
    const Bytes bytes = Packet(wide).encode();
    EXPECT_LE(bytes.size(), Packet::maxSize);
    // The count byte must give the entries written, not those handed in.
    EXPECT_EQ(bytes[1], 7);
    EXPECT_EQ(decodeLabels(wide).size(), 7u);
}

TEST(KeyLabelsEncode, LeavesOutEntriesTheReaderWouldRefuse) {
    std::string heavy = "e";
    for (int i = 0; i < 130; ++i) heavy += "\xCC\x81";  // one character of 261 bytes
    Packet::KeyLabels mixed;
    // Code 128 is out of range, and the heavy label can't be shortened without splitting its only
    // character. Such entries are skipped and the later ones still written, whereas a full packet
    // ends the list.
    mixed.labels = {{10, "a", "A"}, {128, "b", "B"}, {11, heavy, "C"}, {12, "d", heavy}, {13, "e", "E"}};
    EXPECT_EQ(decodeLabels(mixed), (std::vector<KeyLabel>{{10, "a", "A"}, {13, "e", "E"}}));
}

TEST(MenuRequestEncode, ModePathAndTitleAreCutAsTheReaderExpects) {
    // Breaks three rules at once: a path of nine steps, press and search together, and below a
    // title that is too long.
    MenuRequest request{3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, true, "", true};
    std::string title;
    for (int i = 0; i < 70; ++i) title += "\xE2\x82\xAC";  // 210 bytes
    request.expectedTitle = title;
    const Bytes bytes = Packet(Packet::MenuRequest{request}).encode();
    // Type and request number take the first three bytes, so the mode is at 3 and the path length
    // at 4.
    EXPECT_EQ(bytes[3], 1);  // a press wins over a search
    EXPECT_EQ(bytes[4], 8);
    const auto decoded = Packet::decode(bytes);
    ASSERT_TRUE(decoded);
    const auto& got = decoded->as<Packet::MenuRequest>()->request;
    EXPECT_TRUE(got.perform);
    EXPECT_FALSE(got.isSearch);
    EXPECT_EQ(got.path, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    // At most 200 bytes without splitting a character: 66 characters of 3 bytes make 198, and a
    // 67th would reach 201.
    EXPECT_EQ(got.expectedTitle.size(), 198u);
}

TEST(VideoNackEncode, ListsBeyond255LoseTheirTail) {
    // All 300 indices would fit the packet by size; it is the one-byte count that limits them to
    // 255.
    Packet::VideoNack nack{1, std::vector<std::uint16_t>(300, 7)};
    const auto decoded = Packet::decode(Packet(nack).encode());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->as<Packet::VideoNack>()->indices.size(), 255u);
}

}  // namespace
}  // namespace ostrel
