#include "Platform/Network/SimulatedNetwork.hpp"
#include "Platform/Dispatch/VirtualDispatcher.hpp"
#include "Vorlane/Reach/ServerReach.hpp"
#include "tests/echo/StunResponse.hpp"
#include "tests/reach/Interfaces.hpp"
#include "tests/support/LogCapture.hpp"

#include <gtest/gtest.h>

namespace {

using ostrel::OutsideEndpoint;
using platform::Connection;
using platform::Endpoint;
using platform::IpAddress;
using reach_test::entry;

constexpr std::uint16_t hostPort = 7810;

// A host on the internet at 203.0.113.10 (and 2001:db8::10), an echo service,
// and a client away at 198.51.100.50 (and 2001:db8::50) that records what
// reaches its port 40000.
class ServerReachTest : public ::testing::Test {
protected:
    void SetUp() override {
        listener = host.makeListener(hostPort);
        listener->setNewConnectionHandler([this](std::shared_ptr<Connection> connection) {
            connection->start(dispatcher.main());
            keep.push_back(connection);
        });
        listener->start(dispatcher.main());

        echoListener = echo.makeListener(3478);
        echoListener->setNewConnectionHandler([this](std::shared_ptr<Connection> connection) {
            connection->start(dispatcher.main());
            keep.push_back(connection);
            serveEcho(connection);
        });
        echoListener->start(dispatcher.main());

        for (auto port : {std::uint16_t{40000}}) {
            auto at = client.makeListener(port);
            at->setNewConnectionHandler([this](std::shared_ptr<Connection> connection) {
                connection->start(dispatcher.main());
                keep.push_back(connection);
                watchClient(connection);
            });
            at->start(dispatcher.main());
            clientListeners.push_back(at);
        }
        dispatcher.runUntilIdle();
        reach = vorlane::ServerReach::make(setup());
    }
    void TearDown() override {
        for (auto& connection : keep) connection->cancel();
        for (auto& link : reach->punchLinks()) link->cancel();
        listener->cancel();
        echoListener->cancel();
        for (auto& at : clientListeners) at->cancel();
        dispatcher.runUntilIdle();
    }

    vorlane::ServerReachSetup setup() {
        vorlane::ServerReachSetup s;
        s.network = &host;
        s.dispatcher = &dispatcher;
        s.listenerPort = [this] { return listener->port(); };
        s.currentSession = [this] { return session; };
        s.sessionConnection = [this] { return sessionConnection; };
        s.sendDirectAnswer = [this](const std::shared_ptr<void>& to, const std::optional<OutsideEndpoint>& mine) {
            EXPECT_EQ(to, session);
            answers.push_back(mine);
        };
        s.attachReceive = [this](const std::shared_ptr<Connection>& link) { attached.push_back(link); };
        s.portMapper = [this] { return mapper; };
        s.echoServices = {{"198.51.100.1", 3478}};
        s.echoServiceOption = echoOption;
        s.interfaces = [this] { return interfaces; };
        s.networkHostName = [this] { return hostName; };
        return s;
    }
    void remake() { reach = vorlane::ServerReach::make(setup()); }

    void serveEcho(const std::shared_ptr<Connection>& connection) {
        connection->receive([this, connection](std::optional<platform::Bytes> content, std::error_code) {
            if (!content) return;
            if (echoAnswers && echo_test::isBindingRequest(*content))
                (void)connection->send(echo_test::stunResponse(*content, reported.value_or(connection->remote())));
            serveEcho(connection);
        });
    }
    void watchClient(const std::shared_ptr<Connection>& connection) {
        connection->receive([this, connection](std::optional<platform::Bytes> content, std::error_code) {
            if (!content) return;
            arrivals.push_back({dispatcher.manualClock().uptimeNow() - start, connection->remote(), *content});
            watchClient(connection);
        });
    }

    double elapsed() { return dispatcher.manualClock().uptimeNow() - start; }

    struct Arrival {
        double at;
        Endpoint from;
        platform::Bytes content;
    };

    platform::VirtualDispatcher dispatcher;
    platform::SimulatedNetwork network{dispatcher.main(), 0.01};
    platform::SimulatedNetwork::Machine& host =
        network.addMachine({*IpAddress::parse("203.0.113.10"), *IpAddress::parse("2001:db8::10")});
    platform::SimulatedNetwork::Machine& echo = network.addMachine({*IpAddress::parse("198.51.100.1")});
    platform::SimulatedNetwork::Machine& client =
        network.addMachine({*IpAddress::parse("198.51.100.50"), *IpAddress::parse("2001:db8::50")});
    std::shared_ptr<platform::Listener> listener, echoListener;
    std::vector<std::shared_ptr<platform::Listener>> clientListeners;
    std::vector<std::shared_ptr<Connection>> keep, attached;
    std::shared_ptr<void> session = std::make_shared<int>(1);
    std::shared_ptr<Connection> sessionConnection;
    std::shared_ptr<vorlane::PortMapper> mapper;
    std::vector<std::optional<OutsideEndpoint>> answers;
    std::vector<Arrival> arrivals;
    std::optional<Endpoint> reported;  // what the echo service says it saw; none: the sender
    bool echoAnswers = true;
    bool echoOption = false;
    std::vector<platform::InterfaceAddress> interfaces;
    std::string hostName = "studio";
    tessary_test::LogCapture log;
    std::shared_ptr<vorlane::ServerReach> reach;
    double start = 0;
    const OutsideEndpoint clientOutside{"198.51.100.50", 40000};
};

TEST_F(ServerReachTest, LearnOutsideAsksOncePer900SecondsAndKeepsOnlyTheInternet) {
    reach->learnOutside();
    reach->learnOutside();
    dispatcher.advance(3);
    EXPECT_EQ(reach->outside(), (OutsideEndpoint{"203.0.113.10", hostPort}));
    EXPECT_EQ(log.taken(), std::vector<std::string>{"ways: this Mac's port is seen from the internet as the same port"});

    // Inside the 900 s nothing is asked, however the answer would change.
    reported = Endpoint{*IpAddress::parse("203.0.113.99"), 50000};
    dispatcher.advance(890);
    reach->learnOutside();
    dispatcher.advance(3);
    EXPECT_EQ(reach->outside(), (OutsideEndpoint{"203.0.113.10", hostPort}));

    dispatcher.advance(5);
    reach->learnOutside();
    dispatcher.advance(3);
    EXPECT_EQ(reach->outside(), (OutsideEndpoint{"203.0.113.99", 50000}));
    EXPECT_EQ(log.taken(), std::vector<std::string>{"ways: this Mac's port is seen from the internet as another port"});

    // The same answer again writes nothing.
    dispatcher.advance(901);
    reach->learnOutside();
    dispatcher.advance(3);
    EXPECT_TRUE(log.taken().empty());

    // A private answer clears it, logged once; silence afterwards logs nothing.
    reported = Endpoint{*IpAddress::parse("10.0.0.9"), hostPort};
    dispatcher.advance(901);
    reach->learnOutside();
    dispatcher.advance(3);
    EXPECT_EQ(reach->outside(), std::nullopt);
    echoAnswers = false;
    dispatcher.advance(901);
    reach->learnOutside();
    dispatcher.advance(3);
    EXPECT_EQ(log.taken(), std::vector<std::string>{"ways: not seen from the internet just now"});

    // The gate runs on uptime: a wall clock stepped back does not stall it.
    dispatcher.manualClock().setWall(0);
    echoAnswers = true;
    reported.reset();
    dispatcher.advance(901);
    reach->learnOutside();
    dispatcher.advance(3);
    EXPECT_TRUE(reach->outside());
}

TEST_F(ServerReachTest, WaysFromInterfaceSnapshots) {
    using Snapshot = std::vector<platform::InterfaceAddress>;
    Snapshot ten;
    for (int i = 1; i <= 10; ++i) ten.push_back(entry("en0", "192.168.1." + std::to_string(i)));
    std::vector<std::string> firstEight;
    for (int i = 1; i <= 8; ++i) firstEight.push_back("192.168.1." + std::to_string(i));
    struct Case {
        const char* name;
        Snapshot snapshot;
        std::string hostName;
        std::vector<std::string> local;
        std::optional<OutsideEndpoint> outside6;
    };
    const Case cases[] = {
        {"nothing", {}, "studio", {}, std::nullopt},
        {"acceptable ones, the name last",
         {entry("en0", "192.168.1.5"), entry("en1", "100.64.0.7"), entry("en0", "8.8.4.4"),
          entry("en2", "169.254.1.1")},
         "Studio-Mac.local", {"192.168.1.5", "100.64.0.7", "Studio-Mac.local"}, std::nullopt},
        {"only wired and wireless names",
         {entry("utun3", "10.8.0.2", std::nullopt, reach_test::Link::tunnel), entry("bridge0", "10.0.0.9"),
          entry("en0", "10.0.0.5")},
         "studio", {"10.0.0.5"}, std::nullopt},
        {"down and loopback left out",
         {entry("en0", "10.0.0.5", std::nullopt, reach_test::Link::down), entry("en9", "127.0.0.1", std::nullopt,
                                                                                reach_test::Link::loopback)},
         "studio", {}, std::nullopt},
        {"the first eight of ten, no room for the name", ten, "Studio.local", firstEight, std::nullopt},
        {"global IPv6 gives the outside IPv6 way",
         {entry("en0", "fe80::1"), entry("en0", "fd00::2"), entry("en0", "2001:db8::10")}, "studio", {},
         OutsideEndpoint{"2001:db8::10", hostPort}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        interfaces = c.snapshot;
        hostName = c.hostName;
        const auto ways = reach->ways();
        EXPECT_EQ(ways.localAddresses, c.local);
        EXPECT_EQ(ways.outside6, c.outside6);
        EXPECT_EQ(ways.outside, std::nullopt);
        // No mapping held: absent, never false.
        EXPECT_EQ(ways.outsideIsOpen, std::nullopt);
        EXPECT_TRUE(ways.isValid());
    }
}

TEST_F(ServerReachTest, WaysTakeTheTestOptionsAndTheLearnedOutside) {
    // Test networks name their devices otherwise; the names are a setting.
    auto s = setup();
    s.interfaceNames.wiredAndWireless = {"veth"};
    s.testIPv6 = "2001:db8::77";
    reach = vorlane::ServerReach::make(s);
    interfaces = {entry("veth0", "10.0.0.5"), entry("en0", "10.0.0.6")};
    reach->learnOutside();
    dispatcher.advance(3);
    const auto ways = reach->ways();
    EXPECT_EQ(ways.localAddresses, std::vector<std::string>{"10.0.0.5"});
    EXPECT_EQ(ways.outside, (OutsideEndpoint{"203.0.113.10", hostPort}));
    EXPECT_EQ(ways.outside6, (OutsideEndpoint{"2001:db8::77", hostPort}));
    EXPECT_EQ(ways.outsideIsOpen, std::nullopt);
}

TEST_F(ServerReachTest, MeetingPunchesFromTheListenersPortAtItsTimes) {
    start = dispatcher.manualClock().uptimeNow();
    reach->meet(clientOutside, session);
    // A second offer a second later is dropped without an answer.
    dispatcher.advance(1);
    reach->meet(clientOutside, session);
    dispatcher.advance(4);
    ASSERT_EQ(answers, (std::vector<std::optional<OutsideEndpoint>>{OutsideEndpoint{"203.0.113.10", hostPort}}));
    ASSERT_EQ(arrivals.size(), 15u);
    // The echo answer came after 2 × 10 ms of latency; then one punch every 0.2 s.
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
        EXPECT_NEAR(arrivals[i].at, 0.03 + 0.2 * static_cast<double>(i), 1e-6) << i;
        EXPECT_EQ(arrivals[i].from, (Endpoint{*IpAddress::parse("203.0.113.10"), hostPort}));
        EXPECT_EQ(arrivals[i].content, platform::Bytes{0xA0});
    }
    EXPECT_EQ(log.taken(),
              std::vector<std::string>{"direct path: asked for by the client. This Mac's port is seen as 7810 (the "
                                       "same as inside); sending toward the client"});
    ASSERT_EQ(reach->punchLinks().size(), 1u);
    EXPECT_EQ(reach->punchTargets(), std::vector<std::string>{"198.51.100.50"});
    EXPECT_EQ(attached, reach->punchLinks());

    // Nothing came in: at 12 s the link leaves the lists and is cancelled.
    const auto link = reach->punchLinks()[0];
    dispatcher.advance(7.1);
    EXPECT_TRUE(reach->punchLinks().empty());
    EXPECT_TRUE(reach->punchTargets().empty());
    EXPECT_EQ(link->state(), platform::ConnectionState::cancelled);
    EXPECT_EQ(log.taken(), std::vector<std::string>{"direct path: nothing came in from where the client said it is seen"});
}

TEST_F(ServerReachTest, PunchesStopOnceTheLinkLeftTheListsAndAnAdoptedLinkIsKept) {
    start = dispatcher.manualClock().uptimeNow();
    reach->meet(clientOutside, session);
    dispatcher.advance(1.0);
    ASSERT_EQ(reach->punchLinks().size(), 1u);
    const auto link = reach->punchLinks()[0];
    // The client's handshake came over the punched path: the server empties
    // the lists and the link becomes the session's connection.
    EXPECT_TRUE(reach->adoptPunched(link));
    EXPECT_FALSE(reach->adoptPunched(link));
    sessionConnection = link;
    const auto sent = arrivals.size();
    dispatcher.advance(12);
    EXPECT_EQ(arrivals.size(), sent);
    EXPECT_LE(sent, 6u);
    EXPECT_EQ(link->state(), platform::ConnectionState::ready);

    // Still listed at the check, but the session's own connection: kept, no line.
    sessionConnection.reset();
    dispatcher.advance(3);
    log.taken();
    reach->meet(clientOutside, session);
    dispatcher.advance(1);
    const auto second = reach->punchLinks().at(0);
    sessionConnection = second;
    dispatcher.advance(12);
    EXPECT_TRUE(reach->punchLinks().empty());
    EXPECT_EQ(second->state(), platform::ConnectionState::ready);
    EXPECT_EQ(log.taken().size(), 1u);  // the meeting's own line only
}

TEST_F(ServerReachTest, MeetingsThatAreRefused) {
    struct Case {
        const char* name;
        OutsideEndpoint client;
        bool echoAnswers;
        std::optional<Endpoint> reported;
        std::vector<std::optional<OutsideEndpoint>> answers;
        std::string line;
    };
    const Case cases[] = {
        {"private client", {"10.0.0.7", 40000}, true, std::nullopt, {std::nullopt},
         "direct path: the client gave an address that is not of the internet; not followed"},
        {"nobody says where this Mac is", clientOutside, false, std::nullopt, {std::nullopt},
         "direct path: asked for by the client, but nobody said from where this Mac is seen"},
        {"seen at the client's own address", clientOutside, true,
         Endpoint{*IpAddress::parse("198.51.100.50"), 7810}, {OutsideEndpoint{"198.51.100.50", 7810}},
         "direct path: asked for by the client, but it is seen at this Mac's own address on the internet (same "
         "network, or a tunnel in a router on its side): nothing to open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answers.clear();
        arrivals.clear();
        echoAnswers = c.echoAnswers;
        reported = c.reported;
        reach->meet(c.client, session);
        dispatcher.advance(4);
        EXPECT_EQ(answers, c.answers);
        EXPECT_EQ(log.taken(), std::vector<std::string>{c.line});
        EXPECT_TRUE(arrivals.empty());
        EXPECT_TRUE(reach->punchLinks().empty());
    }
    // An offer from a session that is not the running one is ignored.
    auto other = std::make_shared<int>(2);
    reach->meet(clientOutside, other);
    dispatcher.advance(4);
    EXPECT_TRUE(log.taken().empty());
}

TEST_F(ServerReachTest, MeetingFromAfarPunchesByIPv6AtOnceAndKeepsOnlyAnOutsideOfTheInternet) {
    interfaces = {entry("en0", "2001:db8::10")};
    start = dispatcher.manualClock().uptimeNow();
    std::vector<std::pair<std::optional<OutsideEndpoint>, std::optional<OutsideEndpoint>>> completions;
    auto record = [&](std::optional<OutsideEndpoint> mine, std::optional<OutsideEndpoint> mine6) {
        completions.push_back({mine, mine6});
    };
    reach->meetFromAfar(clientOutside, OutsideEndpoint{"2001:db8::50", 40000}, record);
    dispatcher.advance(0.015);
    // The IPv6 punch left before the echo service answered.
    ASSERT_EQ(arrivals.size(), 1u);
    EXPECT_EQ(arrivals[0].from, (Endpoint{*IpAddress::parse("2001:db8::10"), hostPort}));
    EXPECT_TRUE(completions.empty());
    dispatcher.advance(2.5);
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].first, (OutsideEndpoint{"203.0.113.10", hostPort}));
    EXPECT_EQ(completions[0].second, (OutsideEndpoint{"2001:db8::10", hostPort}));
    EXPECT_EQ(reach->outside(), (OutsideEndpoint{"203.0.113.10", hostPort}));
    EXPECT_EQ(log.taken(), (std::vector<std::string>{
                               "rendezvous: the device has IPv6 too; sending toward it by IPv6 as well",
                               "rendezvous: a device asked to be met; sending toward it from this Mac's port"}));
    EXPECT_EQ(reach->punchTargets(), (std::vector<std::string>{"2001:db8::50", "198.51.100.50"}));

    // Within 3 s: empty endpoints at once.
    reach->meetFromAfar(clientOutside, std::nullopt, record);
    ASSERT_EQ(completions.size(), 2u);
    EXPECT_EQ(completions[1], (std::pair<std::optional<OutsideEndpoint>, std::optional<OutsideEndpoint>>{}));

    // An answer that is no address of the internet is handed on but not kept.
    reported = Endpoint{*IpAddress::parse("10.0.0.9"), hostPort};
    dispatcher.advance(13);
    log.taken();
    reach->meetFromAfar(clientOutside, std::nullopt, record);
    dispatcher.advance(3);
    ASSERT_EQ(completions.size(), 3u);
    EXPECT_EQ(completions[2].first, (OutsideEndpoint{"10.0.0.9", hostPort}));
    EXPECT_EQ(completions[2].second, std::nullopt);
    EXPECT_EQ(reach->outside(), (OutsideEndpoint{"203.0.113.10", hostPort}));

    // A client that is not of the internet gets empty endpoints.
    dispatcher.advance(4);
    reach->meetFromAfar({"192.168.1.9", 40000}, std::nullopt, record);
    ASSERT_EQ(completions.size(), 4u);
    EXPECT_FALSE(completions[3].first);
}

}  // namespace
