#include "Ostrel/Reach/Direct.hpp"
#include "Ostrel/Reach/PhoneHotspot.hpp"
#include "Vorlane/Reach/DirectPath.hpp"
#include "Platform/Dispatch/VirtualDispatcher.hpp"
#include "tests/reach/Interfaces.hpp"

#include <gtest/gtest.h>

namespace {

using platform::InterfaceType;
using platform::NetworkInterface;
using reach_test::entry;
using reach_test::ip;
using reach_test::Link;

class DirectTest : public ::testing::Test {
protected:
    void SetUp() override { vorlane::Direct::setOutsideInterface(std::nullopt); }
    void TearDown() override { vorlane::Direct::setOutsideInterface(std::nullopt); }
};

TEST_F(DirectTest, PunchDatagramIsOneByte) { EXPECT_EQ(ostrel::Direct::punchDatagram, ostrel::Bytes{0xA0}); }

TEST_F(DirectTest, Parameters) {
    const auto plain = vorlane::Direct::parameters(std::nullopt, false, false);
    EXPECT_TRUE(plain.allowLocalEndpointReuse);
    EXPECT_EQ(plain.ipVersion, platform::IpVersion::v4);
    EXPECT_FALSE(plain.requiredLocalEndpoint);
    EXPECT_TRUE(plain.prohibitedInterfaceTypes.empty());
    EXPECT_FALSE(plain.requiredInterface);

    const auto v6 = vorlane::Direct::parameters(7810, false, true);
    EXPECT_EQ(v6.ipVersion, platform::IpVersion::v6);
    EXPECT_EQ(v6.requiredLocalEndpoint, (platform::Endpoint{ip("::"), 7810}));

    const auto v4 = vorlane::Direct::parameters(7810, true, false);
    EXPECT_EQ(v4.requiredLocalEndpoint, (platform::Endpoint{ip("0.0.0.0"), 7810}));
    EXPECT_EQ(v4.prohibitedInterfaceTypes, std::vector{InterfaceType::other});
    EXPECT_FALSE(v4.requiredInterface);

    const NetworkInterface wifi{"en0", InterfaceType::wifi};
    vorlane::Direct::setOutsideInterface(wifi);
    EXPECT_EQ(vorlane::Direct::parameters(7810, true, false).requiredInterface, wifi);
    // Only tunnel avoidance pins the interface.
    EXPECT_FALSE(vorlane::Direct::parameters(7810, false, false).requiredInterface);
}

TEST_F(DirectTest, GlobalIPv6FromSnapshots) {
    using Snapshot = std::vector<platform::InterfaceAddress>;
    struct Case {
        const char* name;
        Snapshot snapshot;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"none", {}, std::nullopt},
        {"global on en0", {entry("en0", "192.168.1.5"), entry("en0", "2001:db8::5")}, "2001:db8::5"},
        {"cellular", {entry("pdp_ip0", "2001:db8::7")}, "2001:db8::7"},
        {"first in order", {entry("en1", "2001:db8::1"), entry("en0", "2001:db8::2")}, "2001:db8::1"},
        {"tunnel skipped", {entry("utun2", "2001:db8::9", std::nullopt, Link::tunnel), entry("en0", "2001:db8::5")},
         "2001:db8::5"},
        {"tunnel named otherwise", {entry("wg0", "2001:db8::9")}, std::nullopt},
        {"link-local and unique-local skipped", {entry("en0", "fe80::5"), entry("en0", "fd00::5")}, std::nullopt},
        {"down skipped", {entry("en0", "2001:db8::5", std::nullopt, Link::down)}, std::nullopt},
        {"loopback skipped", {entry("en9", "2001:db8::5", std::nullopt, Link::loopback)}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(vorlane::Direct::globalIPv6(c.snapshot), c.expected) << c.name;

    // Other namings are a setting: a namespace's "veth1" counts once named so.
    ostrel::InterfaceNames veth;
    veth.wiredAndWireless = {"veth"};
    const std::vector snapshot{entry("veth1", "2001:db8::5")};
    EXPECT_EQ(vorlane::Direct::globalIPv6(snapshot), std::nullopt);
    EXPECT_EQ(vorlane::Direct::globalIPv6(snapshot, veth), "2001:db8::5");
}

// A monitor the test drives: it delivers the paths it is given.
class ScriptedMonitor final : public platform::PathMonitor {
public:
    void start(platform::Executor& executor, UpdateHandler handler) override {
        executor_ = &executor;
        handler_ = std::move(handler);
    }
    void cancel() override {
        cancelled = true;
        handler_ = nullptr;
    }
    void deliver(platform::NetworkPath path) {
        executor_->post([this, path = std::move(path)] {
            if (cancelled) return;
            const auto handler = handler_;
            handler(path);
        });
    }
    bool cancelled = false;

private:
    platform::Executor* executor_ = nullptr;
    UpdateHandler handler_;
};

struct Outcome {
    int calls = 0;
    std::optional<NetworkInterface> found;
};

TEST_F(DirectTest, FindOutsideInterface) {
    const NetworkInterface tunnel{"utun0", InterfaceType::other};
    const NetworkInterface loopback{"lo0", InterfaceType::loopback};
    const NetworkInterface wired{"en0", InterfaceType::wiredEthernet};
    const NetworkInterface cell{"pdp_ip0", InterfaceType::cellular};

    platform::VirtualDispatcher dispatcher;
    auto& queue = dispatcher.main();

    {  // First suitable interface of the first update, once.
        auto monitor = std::make_shared<ScriptedMonitor>();
        Outcome outcome;
        vorlane::Direct::findOutsideInterface(queue, [&](auto found) { ++outcome.calls, outcome.found = found; }, monitor);
        monitor->deliver({{tunnel, loopback, cell, wired}});
        dispatcher.runUntilIdle();
        monitor->deliver({{wired}});
        dispatcher.advance(2);
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.found, cell);
        EXPECT_TRUE(monitor->cancelled);
        EXPECT_EQ(vorlane::Direct::outsideInterface(), cell);
    }
    {  // Only a tunnel and loopback: nothing at once, and the remembered one is cleared.
        auto monitor = std::make_shared<ScriptedMonitor>();
        Outcome outcome;
        vorlane::Direct::findOutsideInterface(queue, [&](auto found) { ++outcome.calls, outcome.found = found; }, monitor);
        monitor->deliver({{tunnel, loopback}});
        dispatcher.runUntilIdle();
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.found, std::nullopt);
        EXPECT_EQ(vorlane::Direct::outsideInterface(), std::nullopt);
        dispatcher.advance(2);
        EXPECT_EQ(outcome.calls, 1);
    }
    {  // No update: nothing after one second, not before.
        vorlane::Direct::setOutsideInterface(wired);
        auto monitor = std::make_shared<ScriptedMonitor>();
        Outcome outcome;
        vorlane::Direct::findOutsideInterface(queue, [&](auto found) { ++outcome.calls, outcome.found = found; }, monitor);
        dispatcher.advance(0.99);
        EXPECT_EQ(outcome.calls, 0);
        dispatcher.advance(0.02);
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.found, std::nullopt);
        EXPECT_TRUE(monitor->cancelled);
        EXPECT_EQ(vorlane::Direct::outsideInterface(), std::nullopt);
    }
}

TEST(PathMonitorTest, PathOfASnapshot) {
    const std::vector snapshot{entry("lo", "127.0.0.1", std::nullopt, Link::loopback), entry("lo", "::1", std::nullopt, Link::loopback),
                               entry("tessary-none0", "10.8.0.2", std::nullopt, Link::tunnel),
                               entry("tessary-none1", "192.168.1.5"), entry("tessary-none1", "fe80::5"),
                               entry("tessary-none2", "10.0.0.5", std::nullopt, Link::down)};
    const auto all = platform::pathMonitor::pathOf(snapshot, {});
    const std::vector<NetworkInterface> expected{{"lo", InterfaceType::loopback},
                                                 {"tessary-none0", InterfaceType::other},
                                                 {"tessary-none1", InterfaceType::wiredEthernet}};
    EXPECT_EQ(all.availableInterfaces, expected);
    const auto noTunnels = platform::pathMonitor::pathOf(snapshot, {InterfaceType::other});
    EXPECT_EQ(noTunnels.availableInterfaces.size(), 2u);
}

TEST(PhoneHotspotTest, GuestAddresses) {
    using ostrel::Bytes;
    EXPECT_STREQ(ostrel::PhoneHotspot::phoneAddress, "172.20.10.1");
    EXPECT_TRUE(ostrel::PhoneHotspot::isGuestAddress(Bytes{172, 20, 10, 2}));
    EXPECT_TRUE(ostrel::PhoneHotspot::isGuestAddress(Bytes{172, 20, 10, 14}));
    EXPECT_FALSE(ostrel::PhoneHotspot::isGuestAddress(Bytes{172, 20, 10, 1}));
    EXPECT_FALSE(ostrel::PhoneHotspot::isGuestAddress(Bytes{172, 20, 10, 15}));
    EXPECT_FALSE(ostrel::PhoneHotspot::isGuestAddress(Bytes{172, 20, 11, 2}));
    EXPECT_FALSE(ostrel::PhoneHotspot::isGuestAddress(Bytes{172, 20, 10}));
    EXPECT_FALSE(ostrel::PhoneHotspot::isGuestAddress(Bytes{172, 20, 10, 2, 0}));

    EXPECT_TRUE(ostrel::PhoneHotspot::isGuest(std::vector{entry("en0", "172.20.10.3", "255.255.255.240")}));
    EXPECT_FALSE(ostrel::PhoneHotspot::isGuest(std::vector{entry("en0", "172.20.10.3", "255.255.255.240", Link::down)}));
    EXPECT_FALSE(ostrel::PhoneHotspot::isGuest(std::vector{entry("en0", "172.20.10.1"), entry("en0", "::ffff:172.20.10.3")}));
}

TEST(PhoneHotspotTest, RelaySwitch) {
    using Value = platform::appInfo::Value;
    EXPECT_FALSE(ostrel::PhoneHotspot::relayIsOfferedBy(std::nullopt));
    EXPECT_TRUE(ostrel::PhoneHotspot::relayIsOfferedBy(Value(true)));
    EXPECT_FALSE(ostrel::PhoneHotspot::relayIsOfferedBy(Value(false)));
    EXPECT_TRUE(ostrel::PhoneHotspot::relayIsOfferedBy(Value(std::string("yes"))));
    EXPECT_TRUE(ostrel::PhoneHotspot::relayIsOfferedBy(Value(std::string("YES"))));
    EXPECT_FALSE(ostrel::PhoneHotspot::relayIsOfferedBy(Value(std::string("no"))));
    EXPECT_FALSE(ostrel::PhoneHotspot::relayIsOfferedBy(Value(std::string("1"))));
    // Outside an app bundle there is no switch; it can be set afterwards.
    EXPECT_FALSE(ostrel::PhoneHotspot::relayIsOffered());
    ostrel::PhoneHotspot::setRelayIsOffered(true);
    EXPECT_TRUE(ostrel::PhoneHotspot::relayIsOffered());
    ostrel::PhoneHotspot::setRelayIsOffered(false);
}

}  // namespace
