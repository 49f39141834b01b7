#include "Platform/Network/Interfaces.hpp"
#include "Platform/Network/NetworkAddress.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace platform {
namespace {

TEST(Endpoint, ParsesAndWritesEveryForm) {
    struct Case {
        const char* text;
        bool v6;
        const char* host;
        std::uint16_t port;
    };
    const Case cases[] = {
        {"127.0.0.1:7810", false, "127.0.0.1", 7810},
        {"[::1]:7810", true, "::1", 7810},
        {"[2001:db8::1]:0", true, "2001:db8::1", 0},
        {"[fe80::1%3]:65535", true, "fe80::1%3", 65535},
        {"[::ffff:192.0.2.1]:9", true, "::ffff:192.0.2.1", 9},
    };
    for (const auto& c : cases) {
        auto endpoint = Endpoint::parse(c.text);
        ASSERT_TRUE(endpoint) << c.text;
        EXPECT_EQ(endpoint->address.isV6(), c.v6) << c.text;
        EXPECT_EQ(endpoint->host(), c.host);
        EXPECT_EQ(endpoint->port, c.port);
        EXPECT_EQ(endpoint->text(), c.text);
    }
    for (const char* bad : {"", "127.0.0.1", "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:-1", "::1:80", "[::1]80",
                            "[127.0.0.1]:80", "300.1.1.1:80", "host.example:80", "[fe80::1%]:80", "1.2.3.4:80x"})
        EXPECT_FALSE(Endpoint::parse(bad)) << bad;
}

TEST(IpAddress, MappedFormsAndKindsCompareAsTheSameMachine) {
    const auto v4 = *IpAddress::parse("192.0.2.7");
    const auto mapped = *IpAddress::parse("::ffff:192.0.2.7");
    EXPECT_NE(v4, mapped);
    EXPECT_EQ(mapped.unmapped(), v4);
    EXPECT_EQ(v4.mapped(), mapped);
    EXPECT_EQ(IpAddress::parse("2001:db8::7")->unmapped(), *IpAddress::parse("2001:db8::7"));
    EXPECT_TRUE(IpAddress::parse("127.9.9.9")->isLoopback());
    EXPECT_TRUE(IpAddress::parse("::1")->isLoopback());
    EXPECT_TRUE(IpAddress::parse("::ffff:127.0.0.1")->isLoopback());
    EXPECT_FALSE(IpAddress::parse("::2")->isLoopback());
    EXPECT_TRUE(IpAddress().isUnspecified());
    EXPECT_TRUE(IpAddress::parse("::")->isUnspecified());
    EXPECT_EQ(IpAddress::parse("fe80::1%lo")->scopeId(), IpAddress::parse("fe80::1%1")->scopeId());
}

TEST(DefaultGateway, ReadsTheFirstUpDefaultRouteOfTheTable) {
    // Addresses in the table are in the machine's byte order (little-endian here).
    const char* table =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "eth1\t0010A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
        "eth9\t00000000\t0A01A8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n"
        "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
        "eth2\t00000000\t0202A8C0\t0003\t0\t0\t200\t00000000\t0\t0\t0\n";
    EXPECT_EQ(interfaces::gatewayFromRouteTable(table), IpAddress::parse("192.168.1.1"));
    EXPECT_EQ(interfaces::gatewayFromRouteTable("Iface\tDestination\tGateway\n"), std::nullopt);
    EXPECT_EQ(interfaces::gatewayFromRouteTable("header\neth0\t00000000\tzz\t0003\n"), std::nullopt);
}

TEST(DefaultGateway, TheEnvironmentSettingWinsAndABadOneGivesNone) {
    const char* before = std::getenv("TESSARY_GATEWAY");
    const std::string saved = before ? before : "";
    ::setenv("TESSARY_GATEWAY", "127.0.0.1", 1);
    EXPECT_EQ(interfaces::defaultGateway(), IpAddress::parse("127.0.0.1"));
    // A setting that does not parse must never fall back to the real router.
    ::setenv("TESSARY_GATEWAY", "router.example", 1);
    EXPECT_EQ(interfaces::defaultGateway(), std::nullopt);
    if (before) ::setenv("TESSARY_GATEWAY", saved.c_str(), 1);
    else ::unsetenv("TESSARY_GATEWAY");
}

TEST(Interfaces, ListsTheLoopbackInterfaceWithItsFlagsAndMask) {
    const auto list = interfaces::list();
    const auto loopback = std::find_if(list.begin(), list.end(), [](const InterfaceAddress& entry) {
        return entry.address == *IpAddress::parse("127.0.0.1");
    });
    ASSERT_NE(loopback, list.end());
    EXPECT_TRUE(loopback->up);
    EXPECT_TRUE(loopback->loopback);
    EXPECT_FALSE(loopback->pointToPoint);
    EXPECT_EQ(loopback->netmask, IpAddress::parse("255.0.0.0"));
    EXPECT_EQ(loopback->family(), IpAddress::Family::v4);
}

}  // namespace
}  // namespace platform
