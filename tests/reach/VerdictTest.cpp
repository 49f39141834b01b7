/*
 * Checks how a reachability verdict turns into sentences and into two yes/no answers. A verdict is
 * built from four values: whether the Mac has IPv6, the outside address the router gave, whether
 * the router answered, and how the network maps ports. One test compares the whole list that
 * lines() returns, order included, with text spelled out here. The other checks the classing of
 * the router's address, on which the IPv4 sentence and the closing "In short" sentence rest.
 */
#include "Ostrel/Reach/ReachabilityVerdict.hpp"

#include <gtest/gtest.h>

namespace {

using ostrel::PortMapping;
using ostrel::ReachabilityVerdict;

const std::string noIPv6 = "IPv6: none here. Only IPv4 remains.";
const std::string hasIPv6 =
    "IPv6: this Mac has an address of the internet. A device that has IPv6 too can reach it directly.";
const std::string silentRouter =
    "IPv4: the router does not answer requests to open a port (NAT-PMP; on many routers it comes with the UPnP "
    "setting).";
const std::string quietRouter = "IPv4: the router answered but did not give its address.";
const std::string sameForAll =
    "Meeting halfway: this network keeps one outside port for all destinations, so another device can aim at it. It "
    "works unless the other end's network changes ports per destination and filters strictly as well.";
const std::string perDestination =
    "Meeting halfway: this network uses another outside port for each destination. It works only with a device whose "
    "own network keeps one port.";

std::string behindNAT(const std::string& address) {
    return "IPv4: the router's own address (" + address +
           ") is not an address of the internet: the provider translates addresses once more (CGNAT), so a port "
           "opened on the router leads nowhere.";
}

// The expected order is IPv6, IPv4, meeting halfway, then the summary. The meeting-halfway line is
// there only when the port mapping was measured. With PortMapping::unknown it is left out, and the
// summary says "not measured" unless the router's own address already gives a way in.
TEST(VerdictTest, Lines) {
    struct Case {
        const char* name;
        ReachabilityVerdict verdict;
        // An empty list is a marker, not an expectation of no lines: the loop below fills in the
        // common answer for a router address that can't be used.
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"nothing known",
         {false, std::nullopt, false, PortMapping::unknown},
         {noIPv6, silentRouter,
          "In short: no way in that is sure. Reachable perhaps by meeting halfway (not measured); where that fails, a "
          "VPN is the way."}},
        {"carrier-grade NAT",
         {false, "100.64.1.2", true, PortMapping::sameForAll},
         {noIPv6, behindNAT("100.64.1.2"), sameForAll,
          "In short: no way in that is sure. Reachable by meeting halfway with most networks; where that fails, a VPN "
          "is the way."}},
        {"private router address",
         {true, "192.168.1.1", true, PortMapping::perDestination},
         {hasIPv6, behindNAT("192.168.1.1"), perDestination,
          "In short: reachable from the internet by IPv6, and by IPv4 by meeting halfway only with networks that keep "
          "one port."}},
        {"link-local router address, answered", {false, "169.254.3.4", true, PortMapping::unknown}, {}},
        {"link-local router address, silent", {false, "169.254.3.4", false, PortMapping::unknown}, {}},
        {"public router, IPv6",
         {true, "203.0.113.7", true, PortMapping::perDestination},
         {hasIPv6, "IPv4: the router is on the internet at 203.0.113.7 and answers requests to open a port.",
          perDestination, "In short: reachable from the internet by IPv6 and by IPv4."}},
        {"public router only",
         {false, "203.0.113.7", true, PortMapping::unknown},
         {noIPv6, "IPv4: the router is on the internet at 203.0.113.7 and answers requests to open a port.",
          "In short: reachable from the internet by IPv4."}},
        {"IPv6, nothing measured",
         {true, std::nullopt, false, PortMapping::unknown},
         {hasIPv6, silentRouter,
          "In short: reachable from the internet by IPv6, and by IPv4 perhaps by meeting halfway (not measured)."}},
        {"router address no dotted quad", {false, "010.1.2.3", true, PortMapping::unknown}, {}},
        {"router address reserved", {false, "0.0.0.0", true, PortMapping::unknown}, {}},
    };
    const std::string unsure =
        "In short: no way in that is sure. Reachable perhaps by meeting halfway (not measured); where that fails, a "
        "VPN is the way.";
    for (const auto& c : cases) {
        // A copy, because the table is const and an empty list has to be replaced before the
        // comparison.
        auto expected = c.lines;
        // An address that is not the router's own outside address counts as none.
        if (expected.empty()) expected = {noIPv6, c.verdict.routerAnswered ? quietRouter : silentRouter, unsure};
        EXPECT_EQ(c.verdict.lines(), expected) << c.name;
    }
}

TEST(VerdictTest, DerivedAnswers) {
    struct Case {
        std::optional<std::string> address;
        bool canOpen;
        bool behind;
    };
    const Case cases[] = {
        {std::nullopt, false, false},  {"203.0.113.7", true, false}, {"100.64.1.2", false, true},
        {"10.0.0.1", false, true},     {"192.168.1.1", false, true}, {"169.254.3.4", false, false},
        {"127.0.0.1", false, false},   {"not an address", false, false}, {"010.0.0.1", false, false},
        {"224.0.0.1", false, false},
    };
    for (const auto& c : cases) {
        // The router counts as having answered in all rows, even the one without an address, so
        // differing results can come only from the address.
        const ReachabilityVerdict verdict{false, c.address, true, PortMapping::unknown};
        EXPECT_EQ(verdict.routerCanOpenAPort(), c.canOpen) << c.address.value_or("none");
        EXPECT_EQ(verdict.isBehindAnotherNAT(), c.behind) << c.address.value_or("none");
    }
}

}  // namespace
