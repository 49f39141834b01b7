#include "Ostrel/Reach/AddressText.hpp"
#include "Ostrel/Reach/IPv4Kind.hpp"
#include "Ostrel/Reach/IPv6Kind.hpp"
#include "Ostrel/Reach/OutsideEndpoint.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using ostrel::IPv4Kind;
using ostrel::IPv6Kind;
using ostrel::OutsideEndpoint;

struct V4Case {
    const char* text;
    std::optional<IPv4Kind> kind;
};

TEST(IPv4KindTest, KindsByFirstTwoBytes) {
    const V4Case cases[] = {
        {"10.0.0.1", IPv4Kind::privateNetwork},
        {"172.16.0.1", IPv4Kind::privateNetwork},
        {"172.31.255.255", IPv4Kind::privateNetwork},
        {"172.32.0.1", IPv4Kind::publicAddress},
        {"172.15.0.1", IPv4Kind::publicAddress},
        {"192.168.0.1", IPv4Kind::privateNetwork},
        {"192.169.0.1", IPv4Kind::publicAddress},
        {"100.64.0.1", IPv4Kind::carrierNAT},
        {"100.127.0.1", IPv4Kind::carrierNAT},
        {"100.63.0.1", IPv4Kind::publicAddress},
        {"100.128.0.1", IPv4Kind::publicAddress},
        {"127.0.0.1", IPv4Kind::loopback},
        {"127.255.1.2", IPv4Kind::loopback},
        {"169.254.1.1", IPv4Kind::linkLocal},
        {"169.253.1.1", IPv4Kind::publicAddress},
        {"1.2.3.4", IPv4Kind::publicAddress},
        {"223.255.255.255", IPv4Kind::publicAddress},
        // Never the address of a peer on the internet.
        {"0.0.0.0", IPv4Kind::reserved},
        {"0.1.2.3", IPv4Kind::reserved},
        {"224.0.0.1", IPv4Kind::reserved},
        {"239.255.255.250", IPv4Kind::reserved},
        {"240.0.0.1", IPv4Kind::reserved},
        {"255.255.255.255", IPv4Kind::reserved},
    };
    for (const auto& c : cases) EXPECT_EQ(ostrel::ipv4Kind(c.text), c.kind) << c.text;
}

TEST(IPv4KindTest, OnlyStrictDecimalDottedQuadsHaveAKind) {
    // Each of these reads as some address to a lenient resolver (octal, signs,
    // dropped empty fields), so a check on them would judge other bytes than a
    // later use.
    const char* refused[] = {
        "",          "256.1.1.1", "1.2.3",     "1.2.3.4.5", "010.0.0.1", "0177.0.0.1", "1.2.3.04",
        "1.2.3.4.",  ".1.2.3.4",  "10..0.0.1", "+1.2.3.4",  "-0.1.2.3",  "1.2.3.+4",   "1.2.3.-0",
        " 1.2.3.4",  "1.2.3.4 ",  "0x7f.0.0.1", "1.2.3.1000", "1.2.3.a", "1.2..3", "....",
    };
    for (const char* text : refused) EXPECT_EQ(ostrel::ipv4Kind(text), std::nullopt) << '"' << text << '"';
}

struct V6Case {
    const char* text;
    IPv6Kind kind;
};

TEST(IPv6KindTest, KindsOfParsedAddresses) {
    const V6Case cases[] = {
        {"::", IPv6Kind::other},           {"::1", IPv6Kind::loopback},       {"fe80::1", IPv6Kind::linkLocal},
        {"febf::1", IPv6Kind::linkLocal},  {"fec0::1", IPv6Kind::other},      {"fc00::1", IPv6Kind::uniqueLocal},
        {"fd00::1", IPv6Kind::uniqueLocal}, {"2001:db8::1", IPv6Kind::global}, {"3fff::1", IPv6Kind::global},
        {"4000::1", IPv6Kind::other},      {"1fff::1", IPv6Kind::other},      {"::ffff:1.2.3.4", IPv6Kind::other},
        {"::2", IPv6Kind::other},
    };
    for (const auto& c : cases) {
        const auto bytes = ostrel::AddressText::parseIPv6(c.text);
        ASSERT_TRUE(bytes) << c.text;
        EXPECT_EQ(ostrel::ipv6Kind(*bytes), c.kind) << c.text;
    }
    EXPECT_EQ(ostrel::ipv6Kind(ostrel::Bytes(15, 0x20)), IPv6Kind::other);
    EXPECT_EQ(ostrel::ipv6Kind(ostrel::Bytes(17, 0x20)), IPv6Kind::other);
}

TEST(AddressTextTest, IPv6FormsAndTheirBytes) {
    using V6 = ostrel::AddressText::V6;
    const V6 docOne = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(ostrel::AddressText::parseIPv6("2001:db8::1"), docOne);
    EXPECT_EQ(ostrel::AddressText::parseIPv6("2001:DB8:0:0:0:0:0:1"), docOne);
    EXPECT_EQ(ostrel::AddressText::parseIPv6("2001:0db8:0000:0000:0000:0000:0000:0001"), docOne);
    EXPECT_EQ(ostrel::AddressText::parseIPv6("2001:db8::0.0.0.1"), docOne);
    const V6 mapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4};
    EXPECT_EQ(ostrel::AddressText::parseIPv6("::ffff:1.2.3.4"), mapped);
    EXPECT_EQ(ostrel::AddressText::parseIPv6("1::"), (V6{0, 1}));

    const char* refused[] = {
        "",       ":",          ":::",        "1:::2",         ":1::2",          "1::2:",        "1::2::3",
        "1:2:3:4:5:6:7",        "1:2:3:4:5:6:7:8:9",              "1:2:3:4::5:6:7:8", "12345::1",
        "g::1",   "fe80::1%en0", "[::1]",     "::1 ",          "::ffff:01.2.3.4", "::1.2.3.4:5", "1.2.3.4::",
        "::ffff:1.2.3",         "2001:db8::+1",
    };
    for (const char* text : refused)
        EXPECT_EQ(ostrel::AddressText::parseIPv6(text), std::nullopt) << '"' << text << '"';
}

TEST(AddressTextTest, WritesUncompressedIPv6) {
    const ostrel::AddressText::V6 bytes = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(ostrel::AddressText::ipv6Uncompressed(bytes), "2001:db8:0:0:0:0:0:1");
    EXPECT_EQ(ostrel::AddressText::ipv6Uncompressed({}), "0:0:0:0:0:0:0:0");
    EXPECT_EQ(ostrel::AddressText::ipv4({192, 0, 2, 1}), "192.0.2.1");
}

struct EndpointCase {
    const char* address;
    std::uint16_t port;
    bool wellFormed;
    bool ofTheInternet;
};

TEST(OutsideEndpointTest, WellFormedAndOfTheInternet) {
    const EndpointCase cases[] = {
        {"1.2.3.4", 1, true, true},
        {"1.2.3.4", 0, false, false},
        {"2001:db8::1", 0, false, false},
        {"10.0.0.1", 7810, true, false},
        {"100.64.0.1", 7810, true, false},
        {"127.0.0.1", 7810, true, false},
        {"0.0.0.0", 7810, true, false},
        {"224.0.0.1", 7810, true, false},
        {"255.255.255.255", 7810, true, false},
        {"2001:DB8:0:0:0:0:0:1", 7810, true, true},
        {"2001:db8::1", 7810, true, true},
        {"::ffff:1.2.3.4", 7810, true, false},
        {"fe80::1", 7810, true, false},
        {"fd00::1", 7810, true, false},
        {"fe80::1%en0", 7810, false, false},
        {"[2001:db8::1]", 7810, false, false},
        {"1.2.3.4 ", 7810, false, false},
        {"", 7810, false, false},
        {"abcd", 7810, false, false},
        {"2001:0db8:0000:0000:0000:0000:0000:0001", 7810, true, true},
        // 46 bytes: one more than any address text needs.
        {"2001:0db8:0000:0000:0000:0000:0000:0001.......", 7810, false, false},
        // Read as 127.0.0.1 or 8.8.8.8 by a lenient resolver: refused outright.
        {"0177.0.0.1", 7810, false, false},
        {"010.8.8.8", 7810, false, false},
        {"1.2.3.4.", 7810, false, false},
        {"8..8.8.8", 7810, false, false},
    };
    for (const auto& c : cases) {
        const OutsideEndpoint endpoint{c.address, c.port};
        EXPECT_EQ(endpoint.isWellFormed(), c.wellFormed) << c.address << " port " << c.port;
        EXPECT_EQ(endpoint.isOfTheInternet(), c.ofTheInternet) << c.address << " port " << c.port;
        // Whoever uses the endpoint gets the bytes the checks judged.
        EXPECT_EQ(endpoint.endpoint().has_value(), c.wellFormed) << c.address;
    }
}

TEST(OutsideEndpointTest, EndpointCarriesTheJudgedBytes) {
    const auto v4 = OutsideEndpoint{"192.0.2.1", 32853}.endpoint();
    ASSERT_TRUE(v4);
    EXPECT_EQ(v4->text(), "192.0.2.1:32853");
    const auto v6 = OutsideEndpoint{"2001:DB8:0:0:0:0:0:1", 7810}.endpoint();
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->text(), "[2001:db8::1]:7810");
    const auto mapped = OutsideEndpoint{"::ffff:1.2.3.4", 7810}.endpoint();
    ASSERT_TRUE(mapped);
    EXPECT_TRUE(mapped->address.isV6());
    EXPECT_EQ(mapped->address.unmapped().text(), "1.2.3.4");
}

TEST(OutsideEndpointTest, EqualityComparesTheTextAsGiven) {
    EXPECT_EQ((OutsideEndpoint{"1.2.3.4", 5}), (OutsideEndpoint{"1.2.3.4", 5}));
    EXPECT_NE((OutsideEndpoint{"1.2.3.4", 5}), (OutsideEndpoint{"1.2.3.4", 6}));
    EXPECT_NE((OutsideEndpoint{"2001:db8::1", 5}), (OutsideEndpoint{"2001:db8:0:0:0:0:0:1", 5}));
}

TEST(OutsideEndpointTest, Json) {
    const OutsideEndpoint endpoint{"203.0.113.9", 40001};
    const auto text = ostrel::Json::encode(endpoint);
    EXPECT_EQ(ostrel::Json::decode<OutsideEndpoint>(text), endpoint);
    // Reading checks the types only.
    EXPECT_EQ(ostrel::Json::decode<OutsideEndpoint>(R"({"port":0,"address":"not an address"})"),
              (OutsideEndpoint{"not an address", 0}));
    const char* refused[] = {
        R"({"address":"1.2.3.4"})",           R"({"port":1})",
        R"({"address":1,"port":1})",          R"({"address":"1.2.3.4","port":"1"})",
        R"({"address":"1.2.3.4","port":65536})", R"({"address":"1.2.3.4","port":-1})",
        R"({"address":null,"port":1})",       R"(["1.2.3.4",1])",
    };
    for (const char* json : refused) EXPECT_EQ(ostrel::Json::decode<OutsideEndpoint>(json), std::nullopt) << json;
}

}  // namespace
