/*
 * Checks the tag in a datagram's first byte: a known tag gives a kind and the remaining bytes as
 * body, and other input is refused. Accepted datagrams must also encode back to the same bytes.
 */
#include "Ostrel/Wire/Envelope.hpp"
#include "tests/support/Hex.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace ostrel {
namespace {

TEST(Envelope, DecodesTagsAndRefusesOthers) {
    struct Case {
        Bytes datagram;
        std::optional<Envelope::Kind> kind;
        Bytes body;
    };
    // A0 and A4 lie just outside the accepted A1 to A3. In the last case the second A3 is body, as
    // only the first byte is a tag.
    const Case cases[] = {
        {{}, std::nullopt, {}},
        {{0xA0}, std::nullopt, {}},  // a punch datagram
        {{0x00, 0x01}, std::nullopt, {}},
        {{0xA4, 1, 2}, std::nullopt, {}},
        {{0xA1, 1, 2}, Envelope::Kind::handshakeInit, {1, 2}},
        {{0xA2}, Envelope::Kind::handshakeResponse, {}},
        {{0xA3}, Envelope::Kind::transport, {}},
        {{0xA3, 0xA3, 9}, Envelope::Kind::transport, {0xA3, 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(tessary_test::toHex(c.datagram));
        const auto envelope = Envelope::decode(c.datagram);
        // Also guards the dereferences of envelope and c.kind below.
        ASSERT_EQ(envelope.has_value(), c.kind.has_value());
        if (!envelope) continue;
        EXPECT_EQ(envelope->kind, *c.kind);
        EXPECT_EQ(envelope->body, c.body);
        EXPECT_EQ(envelope->encode(), c.datagram);
    }
}

}  // namespace
}  // namespace ostrel
