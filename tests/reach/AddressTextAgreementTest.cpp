// The strict readers against the C library's own numeric readers, which are
// strict in the same way: on every text both must accept the same and give the
// same bytes, so nothing a socket call would read differently gets through.
#include "Ostrel/Reach/AddressText.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::string randomText(std::mt19937& random, const std::vector<std::string>& fields, const std::vector<std::string>& joins,
                       std::size_t maxFields) {
    const auto count = std::uniform_int_distribution<std::size_t>(1, maxFields)(random);
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) text += joins[std::uniform_int_distribution<std::size_t>(0, joins.size() - 1)(random)];
        text += fields[std::uniform_int_distribution<std::size_t>(0, fields.size() - 1)(random)];
    }
    return text;
}

TEST(AddressTextAgreementTest, IPv4MatchesTheSystemReader) {
    const std::vector<std::string> fields = {"", "0", "1", "9", "10", "01", "00", "255", "256", "099", "+1", "-0", "a", " 1"};
    std::mt19937 random(7);
    for (int i = 0; i < 20000; ++i) {
        const auto text = randomText(random, fields, {"."}, 6);
        std::uint8_t expected[4];
        const bool systemReads = ::inet_pton(AF_INET, text.c_str(), expected) == 1;
        const auto ours = ostrel::AddressText::parseIPv4(text);
        ASSERT_EQ(ours.has_value(), systemReads) << '"' << text << '"';
        if (ours) {
            EXPECT_EQ(std::memcmp(ours->data(), expected, 4), 0) << text;
        }
    }
}

TEST(AddressTextAgreementTest, IPv6MatchesTheSystemReader) {
    const std::vector<std::string> fields = {"",     "0",    "1",       "fe80",     "FFFF",  "abcd", "0db8",
                                             "12345", "g1",  "1.2.3.4", "01.2.3.4", "1.2.3", ":"};
    std::mt19937 random(11);
    std::size_t accepted = 0;
    for (int i = 0; i < 50000; ++i) {
        const auto text = randomText(random, fields, {":", ":", "::"}, 10);
        if (text.size() > 45) continue;  // no address text is longer
        std::uint8_t expected[16];
        const bool systemReads = ::inet_pton(AF_INET6, text.c_str(), expected) == 1;
        const auto ours = ostrel::AddressText::parseIPv6(text);
        ASSERT_EQ(ours.has_value(), systemReads) << '"' << text << '"';
        if (ours) {
            ++accepted;
            EXPECT_EQ(std::memcmp(ours->data(), expected, 16), 0) << text;
            // Written out and read again, the same bytes.
            EXPECT_EQ(ostrel::AddressText::parseIPv6(ostrel::AddressText::ipv6Uncompressed(*ours)), ours);
        }
    }
    // The generator must reach the accepting side often enough to mean something.
    EXPECT_GT(accepted, 500u);
}

}  // namespace
