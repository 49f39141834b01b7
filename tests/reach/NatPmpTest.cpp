#include "Ostrel/Reach/NATPMP.hpp"
#include "Ostrel/Reach/PortMapping.hpp"
#include "tests/reach/Hex.hpp"

#include <gtest/gtest.h>

namespace {

namespace NATPMP = ostrel::NATPMP;
using reach_test::hex;

TEST(NatPmpTest, Requests) {
    EXPECT_EQ(NATPMP::port, 5351);
    EXPECT_EQ(NATPMP::externalAddressRequest(), hex("0000"));
    EXPECT_EQ(NATPMP::mappingRequest(7810, 7810, 3600), hex("00010000 1e82 1e82 00000e10"));
    EXPECT_EQ(NATPMP::mappingRequest(7810, 0, 0), hex("00010000 1e82 0000 00000000"));
}

TEST(NatPmpTest, WholeRepliesAndEveryCut) {
    struct Case {
        const char* name;
        ostrel::Bytes reply;
        NATPMP::Reply expected;
    };
    const Case cases[] = {
        {"external address", hex("0080 0000 00001234 05060708"), NATPMP::ExternalAddress{"5.6.7.8"}},
        {"mapping", hex("0081 0000 00001234 1e82 9c41 00000708"), NATPMP::Mapping{7810, 40001, 1800}},
        {"refused mapping", hex("0081 0003 00001234"), NATPMP::Refused{3}},
        {"refused address", hex("0080 0002 00001234"), NATPMP::Refused{2}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NATPMP::parse(c.reply), c.expected) << c.name;
        for (std::size_t size = 0; size < c.reply.size(); ++size)
            EXPECT_EQ(NATPMP::parse(ostrel::ByteView(c.reply.data(), size)), std::nullopt) << c.name << " cut at " << size;
        auto longer = c.reply;
        longer.insert(longer.end(), {1, 2, 3});
        EXPECT_EQ(NATPMP::parse(longer), c.expected) << c.name << " with trailing bytes";
    }
}

TEST(NatPmpTest, WrongVersionOpcodeOrKind) {
    const char* refused[] = {
        "0180 0000 00001234 05060708",            // version 1
        "0000 0000 00001234 05060708",            // a request echoed: no reply bit
        "0001 0000 00001234 1e82 9c41 00000708",  // mapping request echoed
        "0082 0000 00001234 1e82 9c41 00000708",  // TCP mapping
        "0082 0000 00001234 1e82 9c41 00000708 0000",
        "00ff 0000 00001234 05060708",
    };
    for (const char* reply : refused) EXPECT_EQ(NATPMP::parse(hex(reply)), std::nullopt) << reply;
    // A refusal needs no more than the epoch, whatever the kind.
    EXPECT_EQ(NATPMP::parse(hex("0082 0001 00001234")), NATPMP::Reply(NATPMP::Refused{1}));
}

TEST(PortMappingTest, FromAnswers) {
    using ostrel::OutsideEndpoint;
    using ostrel::PortMapping;
    const OutsideEndpoint a{"203.0.113.5", 40000};
    const OutsideEndpoint aOtherPort{"203.0.113.5", 40001};
    const OutsideEndpoint b{"203.0.113.6", 40000};
    struct Case {
        std::vector<std::optional<OutsideEndpoint>> answers;
        PortMapping expected;
    };
    const Case cases[] = {
        {{}, PortMapping::unknown},
        {{a}, PortMapping::unknown},
        {{a, std::nullopt}, PortMapping::unknown},
        {{a, a}, PortMapping::sameForAll},
        {{std::nullopt, a, a}, PortMapping::sameForAll},
        {{a, aOtherPort}, PortMapping::perDestination},
        {{a, b}, PortMapping::perDestination},
        {{a, a, b}, PortMapping::perDestination},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(ostrel::portMapping(cases[i].answers), cases[i].expected) << "case " << i;
}

}  // namespace
