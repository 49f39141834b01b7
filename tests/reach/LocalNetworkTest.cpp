#include "Ostrel/Reach/LocalNetwork.hpp"
#include "tests/reach/Interfaces.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using reach_test::entry;
using reach_test::ip;
using reach_test::Link;
using Snapshot = std::vector<platform::InterfaceAddress>;

bool isLocal(const std::string& client, const Snapshot& snapshot) {
    const auto networks = ostrel::LocalNetwork::attachedNetworks(snapshot);
    return ostrel::LocalNetwork::isLocal(platform::Endpoint{ip(client), 7810}, networks);
}

TEST(LocalNetworkTest, ClientsAgainstInterfaceSnapshots) {
    const Snapshot none;
    const Snapshot wifi = {entry("lo0", "127.0.0.1", "255.0.0.0", Link::loopback),
                           entry("en0", "192.168.1.5", "255.255.255.0"), entry("en0", "fe80::1c", "ffff:ffff:ffff:ffff::"),
                           entry("en0", "2001:db8:1:2::5", "ffff:ffff:ffff:ffff::")};
    const Snapshot vpnOnly = {entry("utun3", "10.8.0.2", "255.255.255.0", Link::tunnel),
                              entry("utun3", "2001:db8:9:9::2", "ffff:ffff:ffff:ffff::", Link::tunnel)};
    const Snapshot downWifi = {entry("en0", "192.168.1.5", "255.255.255.0", Link::down)};
    const Snapshot sameFirst48 = {entry("en0", "2001:db8:1:3::5", "ffff:ffff:ffff:ffff::")};
    const Snapshot siteLocal = {entry("en0", "fec0::5"), entry("en0", "fe80::5")};
    const Snapshot zeroMask = {entry("en0", "192.168.1.5", "0.0.0.0")};
    const Snapshot noMask = {entry("en0", "192.168.1.5")};
    const Snapshot hostMask = {entry("en0", "192.168.1.5", "255.255.255.255")};

    struct Case {
        const char* client;
        const Snapshot* snapshot;
        bool local;
    };
    const Case cases[] = {
        {"127.0.0.1", &none, true},
        {"::1", &none, true},
        {"169.254.10.10", &none, true},
        {"fe80::1", &none, true},
        {"::ffff:127.0.0.1", &none, true},
        {"192.168.1.20", &none, false},
        {"192.168.1.20", &wifi, true},
        {"192.168.1.255", &wifi, true},
        {"192.168.2.20", &wifi, false},
        {"::ffff:192.168.1.20", &wifi, true},
        {"::ffff:192.168.2.20", &wifi, false},
        {"2001:db8:1:2::9", &wifi, true},
        {"2001:db8:1:3::9", &wifi, false},
        {"2001:db8:1:2::9", &sameFirst48, false},
        {"10.8.0.7", &vpnOnly, false},
        {"2001:db8:9:9::7", &vpnOnly, false},
        {"192.168.1.20", &downWifi, false},
        // Prefixes in fe00::/8 are not collected; a fec0:: client is therefore away.
        {"fec0::9", &siteLocal, false},
        {"fe80::9", &siteLocal, true},
        {"8.8.8.8", &zeroMask, false},
        {"192.168.1.20", &zeroMask, false},
        {"192.168.1.20", &noMask, false},
        {"192.168.1.5", &hostMask, true},
        {"192.168.1.6", &hostMask, false},
    };
    for (const auto& c : cases) EXPECT_EQ(isLocal(c.client, *c.snapshot), c.local) << c.client;
}

TEST(LocalNetworkTest, AttachedNetworksInHostOrder) {
    const Snapshot snapshot = {entry("en0", "192.168.1.5", "255.255.255.0"), entry("en1", "10.1.2.3", "255.0.0.0"),
                               entry("en1", "2001:db8:1:2::5"), entry("en2", "2001:db8:1:2::6")};
    const auto networks = ostrel::LocalNetwork::attachedNetworks(snapshot);
    ASSERT_EQ(networks.v4.size(), 2u);
    EXPECT_EQ(networks.v4[0], (ostrel::LocalNetwork::IPv4Network{0xC0A80100, 0xFFFFFF00}));
    EXPECT_EQ(networks.v4[1], (ostrel::LocalNetwork::IPv4Network{0x0A000000, 0xFF000000}));
    // Duplicates stay.
    ASSERT_EQ(networks.v6.size(), 2u);
    EXPECT_EQ(networks.v6[0], networks.v6[1]);
}

TEST(LocalNetworkTest, LiveInterfaceList) {
    // Whatever this machine is attached to, loopback is local and a
    // documentation address on no interface is not.
    EXPECT_TRUE(ostrel::LocalNetwork::isLocal(platform::Endpoint{ip("127.0.0.1"), 1}));
    EXPECT_TRUE(ostrel::LocalNetwork::isLocal(platform::Endpoint{ip("::1"), 1}));
    EXPECT_FALSE(ostrel::LocalNetwork::isLocal(platform::Endpoint{ip("198.51.100.77"), 1}));
}

}  // namespace
