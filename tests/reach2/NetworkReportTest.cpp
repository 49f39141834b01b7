#include "Ostrel/Reach/NATPMP.hpp"
#include "Vorlane/Reach/NetworkReport.hpp"
#include "tests/echo/StunResponse.hpp"
#include "tests/reach/Interfaces.hpp"
#include "tests/reach2/Coturn.hpp"
#include "tests/reach2/FakeRouter.hpp"
#include "tests/support/HostProcess.hpp"
#include "tests/support/ScratchFolder.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

namespace Report = vorlane::NetworkReport;
using ostrel::OutsideEndpoint;
using reach_test::entry;

// Only en0 and en1 remain, in snapshot order. Loopback, the tunnel, the bridge and the link that
// is down are dropped, the tunnel even though its IPv6 address would count as one of the internet.
// The two flags of a result tell whether the address is IPv6 and whether it is an address of the
// internet: fe80::1 is the first but not the second, and loses its "%2" scope.
TEST(NetworkReportAddresses, FromInterfaceSnapshots) {
    const std::vector<platform::InterfaceAddress> snapshot{
        entry("lo0", "127.0.0.1", std::nullopt, reach_test::Link::loopback),
        entry("utun3", "2001:db8::3", std::nullopt, reach_test::Link::tunnel),
        entry("bridge0", "10.0.0.1"),
        entry("en0", "192.168.1.5"),
        entry("en0", "fe80::1%2"),
        entry("en1", "10.0.0.7"),
        entry("en1", "2001:db8::7"),
        entry("en2", "10.0.0.8", std::nullopt, reach_test::Link::down),
    };
    EXPECT_EQ(Report::addresses(snapshot), (std::vector<Report::Address>{
                                               {"en0", "192.168.1.5", false, false},
                                               {"en0", "fe80::1", true, false},
                                               {"en1", "10.0.0.7", false, false},
                                               {"en1", "2001:db8::7", true, true},
                                           }));
}

// Wired and wireless links are kept whatever their names, as with wlp2s0. docker0 goes because its
// kind is other and its name is not one the Mac uses. eth1 goes because it has no kind and its
// name alone doesn't qualify it.
TEST(NetworkReportAddresses, LinuxLinksCountByWhatTheKernelSays) {
    // Sets the link kind that entry() leaves unset, on a copy of the address.
    const auto with = [](platform::InterfaceAddress address, platform::LinkKind link) {
        address.link = link;
        return address;
    };
    using platform::LinkKind;
    const std::vector<platform::InterfaceAddress> snapshot{
        with(entry("eth0", "192.168.1.5"), LinkKind::wired),
        with(entry("wlan0", "192.168.2.6"), LinkKind::wireless),
        with(entry("wlp2s0", "2001:db8::6"), LinkKind::wireless),
        with(entry("docker0", "172.17.0.1"), LinkKind::other),
        // A virtual link named as the Mac names its own still counts by its name.
        with(entry("en0", "10.0.0.5"), LinkKind::other),
        // Where the kernel says nothing, the name decides.
        entry("eth1", "10.0.0.6"),
    };
    EXPECT_EQ(Report::addresses(snapshot), (std::vector<Report::Address>{
                                               {"eth0", "192.168.1.5", false, false},
                                               {"wlan0", "192.168.2.6", false, false},
                                               {"wlp2s0", "2001:db8::6", true, true},
                                               {"en0", "10.0.0.5", false, false},
                                           }));
}

// Report::lines() gives two results from the same findings: the sentences it returns and the
// verdict it writes into its second argument. Both are checked, so the text and the verdict that
// plainWords() takes can't drift apart unnoticed.
TEST(NetworkReportLines, FromFindings) {
    using Reply = ostrel::NATPMP::Reply;
    struct Case {
        const char* name;
        // In order: the Mac's addresses, the router's address, the router's reply, and what each
        // of two outside services saw. An empty optional stands for no router, no reply or no
        // answer.
        Report::Findings findings;
        std::vector<std::string> lines;
        ostrel::ReachabilityVerdict verdict;
    };
    // Two IPv4 and three IPv6 addresses on two interfaces. The report lists IPv4 addresses one by
    // one but sums up IPv6 as "3 in en0, en1", naming en0 once although it has two of them.
    const std::vector<Report::Address> two{{"en0", "192.168.1.5", false, false}, {"en1", "10.0.0.7", false, false},
                                           {"en0", "2001:db8::1", true, true}, {"en0", "2001:db8::2", true, true},
                                           {"en1", "2001:db8::3", true, true}};
    // The same address with different ports, which is what makes the mapping perDestination. When
    // both services see port 7810, as in the last case, it is sameForAll, even though the address
    // seen there is a private one.
    const OutsideEndpoint e1{"203.0.113.5", 7810}, e2{"203.0.113.5", 40000};
    // A refusal still counts as an answer: its verdict has routerAnswered true and no address,
    // which leads to "answered but did not give its address" and not to the silent-router line.
    // With only one service answering, the mapping stays unknown, because a single port can't be
    // compared with anything.
    const Case cases[] = {
        {"nothing at all",
         {{}, std::nullopt, std::nullopt, {std::nullopt, std::nullopt}},
         {"This Mac on its network: no IPv4 address", "Addresses of the internet (IPv6): none", "Router: none found.",
          "No answer from the services that say from where this Mac's packets are seen.",
          "IPv6: none here. Only IPv4 remains.",
          "IPv4: the router does not answer requests to open a port (NAT-PMP; on many routers it comes with the "
          "UPnP setting).",
          "In short: no way in that is sure. Reachable perhaps by meeting halfway (not measured); where that fails, "
          "a VPN is the way."},
         {false, std::nullopt, false, ostrel::PortMapping::unknown}},
        {"a public router and two ports",
         {two, "192.168.1.1", Reply{ostrel::NATPMP::ExternalAddress{"198.51.100.7"}}, {e1, e2}},
         {"This Mac on its network: 192.168.1.5 (en0), 10.0.0.7 (en1)", "Addresses of the internet (IPv6): 3 in en0, en1",
          "Router: 192.168.1.1", "The router says its outside address is an address of the internet.",
          "Seen from the internet, this Mac's packets come from an address of the internet.",
          "Two services asked from one socket saw two different outside ports.",
          "IPv6: this Mac has an address of the internet. A device that has IPv6 too can reach it directly.",
          // The router's address is taken out of the verdict's lines.
          "IPv4: the router is on the internet and answers requests to open a port.",
          "Meeting halfway: this network uses another outside port for each destination. It works only with a "
          "device whose own network keeps one port.",
          "In short: reachable from the internet by IPv6 and by IPv4."},
         {true, "198.51.100.7", true, ostrel::PortMapping::perDestination}},
        {"a router behind carrier NAT, one service answering",
         {{}, "192.168.1.1", Reply{ostrel::NATPMP::ExternalAddress{"100.64.10.1"}}, {e1, std::nullopt}},
         {"This Mac on its network: no IPv4 address", "Addresses of the internet (IPv6): none", "Router: 192.168.1.1",
          "The router says its outside address is an address of the provider's own network (CGNAT).",
          "Seen from the internet, this Mac's packets come from an address of the internet.",
          "Only one of the two services answered: the choice of outside port is not known.",
          "IPv6: none here. Only IPv4 remains.",
          "IPv4: the router's own address is not an address of the internet: the provider translates addresses "
          "once more (CGNAT), so a port opened on the router leads nowhere.",
          "In short: no way in that is sure. Reachable perhaps by meeting halfway (not measured); where that fails, "
          "a VPN is the way."},
         {false, "100.64.10.1", true, ostrel::PortMapping::unknown}},
        {"a refusal; only the second service answered",
         {{}, "192.168.1.1", Reply{ostrel::NATPMP::Refused{5}}, {std::nullopt, e1}},
         {"This Mac on its network: no IPv4 address", "Addresses of the internet (IPv6): none", "Router: 192.168.1.1",
          "The router answered NAT-PMP with a refusal (code 5).",
          "No answer from the services that say from where this Mac's packets are seen.",
          "IPv6: none here. Only IPv4 remains.", "IPv4: the router answered but did not give its address.",
          "In short: no way in that is sure. Reachable perhaps by meeting halfway (not measured); where that fails, "
          "a VPN is the way."},
         {false, std::nullopt, true, ostrel::PortMapping::unknown}},
        {"a silent router, a private outside view, one port",
         {{}, "192.168.1.1", std::nullopt, {OutsideEndpoint{"10.1.1.1", 7810}, OutsideEndpoint{"10.1.1.1", 7810}}},
         {"This Mac on its network: no IPv4 address", "Addresses of the internet (IPv6): none", "Router: 192.168.1.1",
          "The router did not answer NAT-PMP.",
          "Seen from the internet, this Mac's packets come from an address that says nothing.",
          "Two services asked from one socket saw the same outside port.", "IPv6: none here. Only IPv4 remains.",
          "IPv4: the router does not answer requests to open a port (NAT-PMP; on many routers it comes with the "
          "UPnP setting).",
          "Meeting halfway: this network keeps one outside port for all destinations, so another device can aim at "
          "it. It works unless the other end's network changes ports per destination and filters strictly as well.",
          "In short: no way in that is sure. Reachable by meeting halfway with most networks; where that fails, a "
          "VPN is the way."},
         {false, std::nullopt, false, ostrel::PortMapping::sameForAll}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh verdict for each case, so that nothing from the case before can make the
        // comparison pass.
        ostrel::ReachabilityVerdict verdict;
        EXPECT_EQ(Report::lines(c.findings, verdict), c.lines);
        EXPECT_EQ(verdict, c.verdict);
    }
}

// The cases run from the surest way in to the least sure. IPv6 or a public router address gives a
// plain yes whatever the mapping is. Without either, the mapping decides between "most places" and
// "some places".
TEST(NetworkReportPlainWords, ByVerdict) {
    using ostrel::PortMapping;
    using ostrel::ReachabilityVerdict;
    const std::string later = "Could not check just now. Try again in a moment.";
    const std::string yes = "Yes. Your devices can reach this Mac straight over the internet, without a VPN.";
    EXPECT_EQ(Report::plainWords(std::nullopt), later);
    // IPv6 alone is enough: the router is silent and the mapping is the harder kind, yet the
    // answer is still yes.
    EXPECT_EQ(Report::plainWords(ReachabilityVerdict{true, std::nullopt, false, PortMapping::perDestination}), yes);
    EXPECT_EQ(Report::plainWords(ReachabilityVerdict{false, "198.51.100.7", true, PortMapping::unknown}), yes);
    EXPECT_EQ(Report::plainWords(ReachabilityVerdict{false, "192.168.0.2", true, PortMapping::sameForAll}),
              "Yes, from most places. Your devices can usually reach this Mac straight over the internet. From the "
              "few networks that do not allow it, use a VPN.");
    EXPECT_EQ(Report::plainWords(ReachabilityVerdict{false, std::nullopt, false, PortMapping::perDestination}),
              "Only from some places. This Mac's network makes direct connections hard; from most networks, use a "
              "VPN.");
    // A verdict exists here, but it has no sure way in and no measured mapping. It gets the same
    // words as no verdict at all, not a "no".
    EXPECT_EQ(Report::plainWords(ReachabilityVerdict{false, "10.0.0.1", true, PortMapping::unknown}), later);
}

// Covers the retries of Report::ask(): an answer that comes late, a router that never answers, and
// a router given by name.
TEST(NetworkReportRouter, AnswerOnTheThirdTryAndSilence) {
    reach2_test::FakeRouter router;
    reach2_test::FakeRouter::Script script;
    // The first two tries get no reply and the third does. The address expected below is the
    // script's default outside address.
    script.silentFor = 2;
    router.setScript(script);
    const auto reply = Report::ask(router.address(), ostrel::NATPMP::externalAddressRequest());
    EXPECT_EQ(reply, (ostrel::NATPMP::Reply{ostrel::NATPMP::ExternalAddress{"203.0.113.5"}}));
    EXPECT_EQ(router.requests().size(), 3u);

    // Starts again from the defaults, so the next part doesn't depend on what is left of the first
    // script.
    script = {};
    script.silent = true;
    router.setScript(script);
    // The clock starts after the answered question, so only the silent one is measured. The waits
    // add up to 1750 ms, and the limit below leaves 50 ms for timing differences.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Report::ask(router.address(), ostrel::NATPMP::externalAddressRequest()), std::nullopt);
    // Three tries of 250, 500 and 1000 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1700));
    // The router keeps its records when the script changes, so this is the 3 requests from before
    // plus 3 new ones.
    EXPECT_EQ(router.requests().size(), 6u);
    // A host name in place of a numeric address gives no reply.
    EXPECT_EQ(Report::ask("router.example", ostrel::NATPMP::externalAddressRequest()), std::nullopt);
}

// GoogleTest builds a new fixture for each test, so each one has its own pair of servers, which
// are ended when the fixture is destroyed.
class NetworkReportCoturn : public ::testing::Test {
protected:
    // The servers were already started by the member's constructor; this only judges the outcome.
    // A missing coturn skips the test, while an installed one that doesn't answer fails it. In
    // both cases the test body doesn't run, so a body may rely on ports() having two entries.
    void SetUp() override {
        if (!reach2_test::Coturn::installed()) GTEST_SKIP() << "coturn is not installed";
        ASSERT_TRUE(coturn.ok()) << "coturn did not answer on loopback";
    }
    reach2_test::Coturn coturn;
};

TEST_F(NetworkReportCoturn, OneSocketSeenByBothAndAStrayDatagramTakesNoTry) {
    // A service that sends two stray datagrams before its answer: neither may
    // use up a try, or both tries would be gone before the answer came.
    auto slow = platform::BlockingUdpSocket::openV4();
    // Port 0 lets the system choose a free port, read back below with localPort(). Binding before
    // the question is asked means that an early request waits in the socket and is not refused.
    ASSERT_TRUE(slow && slow->bind({*platform::IpAddress::parse("127.0.0.1"), 0}));
    std::thread serving([&] {
        // The limit of 3 s lets the thread end, and the join below return, even if no request ever
        // comes.
        auto first = slow->receive(512, 3);
        if (!first) return;
        slow->sendTo(first->from, platform::Bytes{1, 2, 3});
        slow->sendTo(first->from, platform::Bytes{4, 5, 6});
        // Keeps the answer well behind the stray datagrams, so they are met while the caller is
        // still waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The answer is built from the first request and tells its sender's address, as a real
        // service would. The thread reads no more than that one request.
        slow->sendTo(first->from, echo_test::stunResponse(first->content, first->from));
    });
    // The slow service stands between the two real ones, so its delay and strays would also show
    // up if they disturbed the handling of its neighbours.
    const std::vector<ostrel::EchoService> services{{"127.0.0.1", coturn.ports()[0]},
                                                    {"127.0.0.1", *slow->localPort()},
                                                    {"127.0.0.1", coturn.ports()[1]}};
    const auto seen = Report::seenFromOutside(services);
    // Joined before the assertions: a failed ASSERT returns from the test, and destroying a thread
    // that is still joinable ends the whole program.
    serving.join();
    ASSERT_EQ(seen.size(), 3u);
    ASSERT_TRUE(seen[0] && seen[1] && seen[2]);
    EXPECT_EQ(seen[0]->address, "127.0.0.1");
    // On loopback no NAT changes the port, so equal endpoints show that one socket asked all three
    // services. Separate sockets open at the same time would have had different ports.
    EXPECT_EQ(*seen[0], *seen[1]);
    EXPECT_EQ(*seen[0], *seen[2]);
}

// Runs the whole path in a separate process: the environment names the echo services and the
// router, and the exit status and output are all the test sees.
TEST_F(NetworkReportCoturn, TheCommandPrintsTheReport) {
    reach2_test::FakeRouter router;
    tessary_test::ScratchFolder home;
    std::string output;
    const int status = tessary_test::runHost({"--network-report"}, home.path(), &output, 20,
                                             {{"TESSARY_ECHO_SERVICES", coturn.servicesText()},
                                              {"TESSARY_GATEWAY", router.address()}});
    EXPECT_EQ(status, 0) << output;
    std::string routerLine = "Router: ";
    routerLine.append(router.address());
    // Each sentence is searched for on its own, so neither the order nor the other lines are
    // checked. Those that list the machine's own addresses differ from one computer to the next.
    for (const std::string& line : std::vector<std::string>
         {routerLine, std::string("The router says its outside address is an address of the internet."),
          std::string("Seen from the internet, this Mac's packets come from an address that says nothing."),
          std::string("Two services asked from one socket saw the same outside port."),
          std::string("IPv4: the router is on the internet and answers requests to open a port."),
          std::string("In short: reachable from the internet by IPv4.")})
        EXPECT_NE(output.find(line.c_str()), std::string::npos) << line << "\n" << output;
}

}  // namespace
