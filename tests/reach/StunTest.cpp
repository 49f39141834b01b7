#include "Ostrel/Json/Json.hpp"
#include "Ostrel/Reach/STUN.hpp"
#include "Ostrel/Wire/ByteWriter.hpp"
#include "tests/reach/Hex.hpp"
#include "tests/support/TestData.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using ostrel::Bytes;
using ostrel::STUN::MappedAddress;
using reach_test::hex;

const Bytes transaction = hex("b7e7a701bc34d686fa87dfae");

struct Vector {
    std::string name;
    Bytes datagram;
    std::optional<MappedAddress> mapped;
};

std::vector<Vector> rfcVectors() {
    std::ifstream file(tessary_test::sharedPath("test-vectors/stun/rfc5769.json"));
    std::stringstream text;
    text << file.rdbuf();
    const auto root = ostrel::Json::parse(text.str());
    if (!root) return {};
    EXPECT_EQ(hex((*root)["transaction_id"].get<std::string>()), transaction);
    std::vector<Vector> out;
    for (const auto& v : (*root)["vectors"]) {
        Vector vector{v["name"].get<std::string>(), hex(v["hex"].get<std::string>()), std::nullopt};
        if (!v["mapped"].is_null())
            vector.mapped = MappedAddress{v["mapped"]["address"].get<std::string>(), v["mapped"]["port"].get<std::uint16_t>()};
        out.push_back(std::move(vector));
    }
    return out;
}

// A success response for `transaction` with the given attributes (type, value),
// each padded to four bytes.
Bytes response(const std::vector<std::pair<std::uint16_t, Bytes>>& attributes, std::uint16_t type = 0x0101,
               std::optional<std::uint16_t> declared = std::nullopt) {
    ostrel::ByteWriter body;
    for (const auto& [attributeType, value] : attributes) {
        body.u16(attributeType);
        body.u16(static_cast<std::uint16_t>(value.size()));
        body.bytes(value);
        while (body.size() % 4) body.u8(0);
    }
    ostrel::ByteWriter message;
    message.u16(type);
    message.u16(declared.value_or(static_cast<std::uint16_t>(body.size())));
    message.bytes(hex("2112a442"));
    message.bytes(transaction);
    message.bytes(body.buffer());
    return message.take();
}

// The plain form of an IPv4 mapped address.
Bytes plainV4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port) {
    return {0, 1, static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port), a, b, c, d};
}

// XOR form of 192.0.2.1 port 32853, as in the published IPv4 response.
const Bytes xorV4 = hex("0001a147e112a643");

TEST(StunTest, PublishedVectors) {
    const auto vectors = rfcVectors();
    ASSERT_EQ(vectors.size(), 3u) << "test-vectors/stun/rfc5769.json not read";
    for (const auto& v : vectors) {
        EXPECT_EQ(ostrel::STUN::mappedAddress(v.datagram, transaction), v.mapped) << v.name;
        if (!v.mapped) continue;
        // Every cut short of the whole response is refused: the attributes
        // here run to the end, so any prefix breaks the declared length.
        for (std::size_t size = 0; size < v.datagram.size(); ++size) {
            const ostrel::ByteView prefix(v.datagram.data(), size);
            EXPECT_EQ(ostrel::STUN::mappedAddress(prefix, transaction), std::nullopt) << v.name << " cut at " << size;
        }
    }
    ASSERT_TRUE(vectors[2].mapped);
    EXPECT_EQ(vectors[2].mapped->address, "2001:db8:1234:5678:11:2233:4455:6677");
}

TEST(StunTest, ResponseToAnotherTransactionGivesNothing) {
    const auto vectors = rfcVectors();
    ASSERT_EQ(vectors.size(), 3u);
    auto other = transaction;
    other[11] ^= 1;
    EXPECT_EQ(ostrel::STUN::mappedAddress(vectors[1].datagram, other), std::nullopt);
    EXPECT_EQ(ostrel::STUN::mappedAddress(vectors[1].datagram, Bytes(transaction.begin(), transaction.end() - 1)),
              std::nullopt);
}

TEST(StunTest, BindingRequest) {
    EXPECT_EQ(ostrel::STUN::bindingRequest(Bytes(11, 7)), std::nullopt);
    EXPECT_EQ(ostrel::STUN::bindingRequest(Bytes(13, 7)), std::nullopt);
    EXPECT_EQ(ostrel::STUN::bindingRequest(transaction), hex("00010000 2112a442 b7e7a701bc34d686fa87dfae"));
}

TEST(StunTest, AttributeRules) {
    const MappedAddress xorResult{"192.0.2.1", 32853};
    const MappedAddress first{"10.0.0.1", 1000};
    const MappedAddress second{"10.0.0.2", 2000};
    const Bytes software = hex("74657374");
    const Bytes familyThree = hex("0003 0001 01020304");
    const Bytes shortValue = hex("0001 0001 0102");
    const Bytes v6InEight = hex("0002 0001 01020304");

    struct Case {
        const char* name;
        Bytes datagram;
        std::optional<MappedAddress> expected;
    };
    const Case cases[] = {
        {"XOR after plain", response({{0x0001, plainV4(10, 0, 0, 1, 1000)}, {0x0020, xorV4}}), xorResult},
        {"XOR before plain", response({{0x0020, xorV4}, {0x0001, plainV4(10, 0, 0, 1, 1000)}}), xorResult},
        {"last plain wins",
         response({{0x0001, plainV4(10, 0, 0, 1, 1000)}, {0x0001, plainV4(10, 0, 0, 2, 2000)}}), second},
        {"other attributes skipped", response({{0x8022, software}, {0x0001, plainV4(10, 0, 0, 1, 1000)}, {0x8028, software}}),
         first},
        {"family 3 skipped", response({{0x0020, familyThree}, {0x0001, plainV4(10, 0, 0, 1, 1000)}}), first},
        {"short value skipped", response({{0x0020, shortValue}, {0x0001, plainV4(10, 0, 0, 1, 1000)}}), first},
        {"IPv6 in 8 bytes spoils all", response({{0x0001, plainV4(10, 0, 0, 1, 1000)}, {0x0001, v6InEight}}),
         std::nullopt},
        {"no mapped address", response({{0x8022, software}}), std::nullopt},
        {"error response", response({{0x0020, xorV4}}, 0x0111), std::nullopt},
        {"request echoed", response({{0x0020, xorV4}}, 0x0001), std::nullopt},
        {"declared length 0", response({{0x0020, xorV4}}, 0x0101, 0), std::nullopt},
        {"declared length beyond what arrived", response({{0x0020, xorV4}}, 0x0101, 16), std::nullopt},
        // The attribute begins inside the declared four bytes; its value runs
        // past them but stays within the datagram.
        {"attribute running past the declared length", response({{0x0020, xorV4}}, 0x0101, 4), xorResult},
    };
    for (const auto& c : cases) EXPECT_EQ(ostrel::STUN::mappedAddress(c.datagram, transaction), c.expected) << c.name;
}

TEST(StunTest, AttributeLengthBeyondTheDatagramSpoilsAll) {
    auto datagram = response({{0x0001, plainV4(10, 0, 0, 1, 1000)}, {0x8022, hex("74657374")}});
    // Claim 8 value bytes for the last attribute, of which 4 arrived.
    datagram[datagram.size() - 5] = 8;
    EXPECT_EQ(ostrel::STUN::mappedAddress(datagram, transaction), std::nullopt);
}

TEST(StunTest, IPv6XorUsesCookieAndTransaction) {
    Bytes value = hex("0002");
    value.push_back(0x1e ^ 0x21);
    value.push_back(0x82 ^ 0x12);
    Bytes mask = hex("2112a442");
    mask.insert(mask.end(), transaction.begin(), transaction.end());
    const Bytes address = hex("20010db8000000000000000000000001");
    for (std::size_t i = 0; i < 16; ++i) value.push_back(address[i] ^ mask[i]);
    value.insert(value.end(), {0xAA, 0xBB});  // beyond the needed 20 bytes: ignored
    EXPECT_EQ(ostrel::STUN::mappedAddress(response({{0x0020, value}}), transaction),
              (MappedAddress{"2001:db8:0:0:0:0:0:1", 7810}));
}

}  // namespace
