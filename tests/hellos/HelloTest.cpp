#include "Ostrel/Text/Text.hpp"
#include "Ostrel/Wire/ClientHello.hpp"
#include "Ostrel/Wire/ConstantTime.hpp"
#include "Ostrel/Wire/ServerHello.hpp"
#include "Ostrel/Wire/VersionMismatch.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ostrel {
namespace {

const std::string family =
    "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // 18 bytes, one character

Bytes helloBytes(std::size_t tail, std::uint8_t secretLength = 16) {
    ClientHello hello(Hello(1920, 1080, 60, 8000), 1'700'000'000'000, "iPad", Bytes(16, 0xAB));
    Bytes bytes = hello.encode();
    if (secretLength != 16) {
        // Rewrite the secret length byte and resize the secret.
        const std::size_t at = 10 + 8 + 1 + 4;
        bytes[at] = secretLength;
        bytes.resize(at + 1);
        bytes.insert(bytes.end(), secretLength, 0xCD);
    }
    for (std::size_t i = 0; i < tail; ++i) bytes.push_back(static_cast<std::uint8_t>(7 + i));
    return bytes;
}

TEST(ClientHello, RoundTripsEveryTailForm) {
    for (const std::uint8_t display : {0, 2}) {
        for (const std::uint8_t scale : {0, 3}) {
            Hello stream(2732, 2048, 120, 30000);
            stream.scale = scale;
            const ClientHello hello(stream, 1'700'000'000'123, "Anna's iPad", Bytes(16, 0x5A), display);
            const Bytes bytes = hello.encode();
            const std::size_t tail = scale ? 2 : display ? 1 : 0;
            EXPECT_EQ(bytes.size(), 10u + 8 + 1 + 11 + 1 + 16 + tail);
            EXPECT_EQ(ClientHello::decode(bytes), hello);
        }
    }
}

TEST(ClientHello, TailBytesAreDisplayThenScaleThenIgnored) {
    const auto bare = ClientHello::decode(helloBytes(0));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->display, 0);
    EXPECT_EQ(bare->hello.scale, 0);
    const auto one = ClientHello::decode(helloBytes(1));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->display, 7);
    EXPECT_EQ(one->hello.scale, 0);
    for (const std::size_t tail : {2u, 3u}) {
        const auto more = ClientHello::decode(helloBytes(tail));
        ASSERT_TRUE(more);
        EXPECT_EQ(more->display, 7);
        EXPECT_EQ(more->hello.scale, 8);
    }
}

TEST(ClientHello, RefusesMalformedPayloads) {
    EXPECT_FALSE(ClientHello::decode(helloBytes(0, 15)));
    EXPECT_FALSE(ClientHello::decode(helloBytes(0, 17)));
    const auto noSecret = ClientHello::decode(helloBytes(0, 0));
    ASSERT_TRUE(noSecret);
    EXPECT_FALSE(noSecret->pairingSecret);

    const Bytes whole = helloBytes(0);
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        EXPECT_FALSE(ClientHello::decode(ByteView(whole).first(cut))) << "cut at " << cut;
    }
    Bytes badName = whole;
    badName[19] = 0xC0;  // first name byte: an overlong lead
    EXPECT_FALSE(ClientHello::decode(badName));
}

TEST(ClientHello, NamesTravelAsFortyWholeCharactersWithinTheByteLimit) {
    ClientHello hello(Hello(100, 100, 30, 1000), 1, std::string(50, 'n'));
    auto decoded = ClientHello::decode(hello.encode());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->deviceName, std::string(40, 'n'));

    // Forty characters of 18 bytes each would be 720 bytes: the cut falls at a
    // whole character (14 of them, 252 bytes) so the peer still reads the hello.
    std::string wide;
    for (int i = 0; i < 40; ++i) wide += family;
    hello.deviceName = wide;
    decoded = ClientHello::decode(hello.encode());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->deviceName.size(), 14u * family.size());
    EXPECT_EQ(Text::characterCount(decoded->deviceName), 14u);
}

TEST(ServerHello, RoundTripsAndReadsFlags) {
    for (const auto& hello : {ServerHello("Studio Mac", true), ServerHello("", false, std::uint8_t{2})}) {
        EXPECT_EQ(ServerHello::decode(hello.encode()), hello);
    }
    const Bytes paired{0x01, 0x01, 'M'};
    const auto decoded = ServerHello::decode(paired);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->didPair);
    EXPECT_FALSE(decoded->refusedForVersion);

    const Bytes extraFlagsAndTrailing{0xFF, 0x00, 0x09, 0x55};
    const auto lenient = ServerHello::decode(extraFlagsAndTrailing);
    ASSERT_TRUE(lenient);
    EXPECT_EQ(lenient->refusedForVersion, 9);
    EXPECT_TRUE(lenient->didPair);

    EXPECT_FALSE(ServerHello::decode(Bytes{0x02, 0x01, 'M'}));  // refused version missing
    EXPECT_FALSE(ServerHello::decode(Bytes{0x00}));
    EXPECT_FALSE(ServerHello::decode(Bytes{0x00, 0x02, 'M'}));
    EXPECT_FALSE(ServerHello::decode(Bytes{0x00, 0x01, 0xFF}));
}

TEST(ServerHello, LongHostNameIsCutAtAWholeCharacter) {
    std::string wide;
    for (int i = 0; i < 30; ++i) wide += family;
    const auto decoded = ServerHello::decode(ServerHello(wide, false).encode());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(Text::characterCount(decoded->hostName), 14u);
}

TEST(VersionMismatch, WordsForOlderAndNewerHosts) {
    EXPECT_EQ(VersionMismatch::words(2, "", 2),
              "Tessary Host on your Mac is older than this app. Update Tessary Host on the Mac, then connect again.");
    EXPECT_EQ(VersionMismatch::words(3, "Studio", 2),
              "Tessary Host on Studio is newer than this app. Update Tessary on this device, then connect again.");
}

TEST(ConstantTimeEquals, ComparesLengthAndEveryByte) {
    EXPECT_TRUE(constantTimeEquals(Bytes{}, Bytes{}));
    EXPECT_FALSE(constantTimeEquals(Bytes(16, 1), Bytes(15, 1)));
    Bytes a(16, 1), b(16, 1);
    EXPECT_TRUE(constantTimeEquals(a, b));
    b[15] = 0;
    EXPECT_FALSE(constantTimeEquals(a, b));
}

}  // namespace
}  // namespace ostrel
