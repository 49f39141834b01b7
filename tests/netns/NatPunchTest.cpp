// The host behind a masquerading NAT in network namespaces of its own: a
// client that is already in a session offers its outside endpoint, the host
// punches from its listening port, and the client's fresh handshake toward the
// host's outside endpoint gets in only through the mapping the punches made.
//
//   inet  wan0 198.18.0.1 --- out0 198.18.0.2  nat  in0 198.19.1.1 --- en0 198.19.1.2  host
//   inet side0 198.19.2.1 ------------------------------------------ en1 198.19.2.2  host
//
// The client and a STUN server live in "inet"; the side link carries the
// first session, as a local network or relay would. The NAT drops everything
// coming in on out0 that no mapping expects.

#include "tests/support/HostProcess.hpp"
#include "tests/support/NetworkNamespaces.hpp"
#include "tests/support/ScratchFolder.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

namespace tessary_test {
namespace {

// Three namespaces with unique names.
class Namespaces : public NetworkNamespaces {
public:
    Namespaces() {
        const std::string suffix = std::to_string(::getpid());
        inet = "tsy-inet-" + suffix;
        nat = "tsy-nat-" + suffix;
        host = "tsy-host-" + suffix;
    }

    std::string inet, nat, host;
};

std::string clientExecutable() { return (hostExecutable().parent_path() / "tessary-test-client").string(); }

class NatPunch : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
        if (runShell("command -v nft") != 0) GTEST_SKIP() << "nft is not installed (scripts/install-deps)";
        std::string problem;
        if (!spaces.add(spaces.inet, problem)) GTEST_SKIP() << "network namespaces are not usable here: " << problem;
        ASSERT_TRUE(build(problem)) << problem;
    }

    bool build(std::string& problem) {
        auto& s = spaces;
        const auto veth = [&](const std::string& a, const std::string& aName, const std::string& b,
                              const std::string& bName) {
            return runShell(ipTool + " link add " + aName + " netns " + a + " type veth peer name " + bName + " netns " + b,
                       &problem) == 0;
        };
        const auto rules = [&](const std::string& space, const std::string& text) {
            const auto file = home.path() / (space + ".nft");
            std::ofstream(file) << text;
            return s.in(space, "nft -f " + file.string(), problem);
        };
        return s.add(s.nat, problem) && s.add(s.host, problem) && veth(s.inet, "wan0", s.nat, "out0") &&
               veth(s.nat, "in0", s.host, "en0") && veth(s.inet, "side0", s.host, "en1") &&
               s.in(s.inet, "ip addr add 198.18.0.1/24 dev wan0", problem) &&
               s.in(s.inet, "ip addr add 198.19.2.1/24 dev side0", problem) &&
               s.in(s.nat, "ip addr add 198.18.0.2/24 dev out0", problem) &&
               s.in(s.nat, "ip addr add 198.19.1.1/24 dev in0", problem) &&
               s.in(s.host, "ip addr add 198.19.1.2/24 dev en0", problem) &&
               s.in(s.host, "ip addr add 198.19.2.2/24 dev en1", problem) &&
               s.in(s.inet, "ip link set wan0 up", problem) && s.in(s.inet, "ip link set side0 up", problem) &&
               s.in(s.nat, "ip link set out0 up", problem) && s.in(s.nat, "ip link set in0 up", problem) &&
               s.in(s.host, "ip link set en0 up", problem) && s.in(s.host, "ip link set en1 up", problem) &&
               s.in(s.host, "ip route add default via 198.19.1.1", problem) &&
               s.in(s.nat, "sysctl -qw net.ipv4.ip_forward=1", problem) &&
               rules(s.nat,
                     "table ip tsy {\n"
                     "  chain incoming { type filter hook input priority 0; policy accept;\n"
                     "    iifname \"out0\" ct state != { established, related } drop; }\n"
                     "  chain passing { type filter hook forward priority 0; policy drop;\n"
                     "    ct state { established, related } accept; iifname \"in0\" accept; }\n"
                     "  chain leaving { type nat hook postrouting priority 100; oifname \"out0\" masquerade; }\n"
                     "}\n") &&
               // Punches that come before the client has moved would be refused by
               // its own stack; a client's own NAT would drop them silently instead.
               rules(s.inet,
                     "table ip tsy {\n"
                     "  chain outgoing { type filter hook output priority 0; policy accept;\n"
                     "    icmp type destination-unreachable drop; }\n"
                     "}\n");
    }

    Namespaces spaces;
    ScratchFolder home;
};

TEST_F(NatPunch, ClientHandshakeComesInOnThePunchedPath) {
    const std::string stun = "198.18.0.1:3478";
    auto turn = startInNamespace(spaces.inet, "/usr/bin/turnserver",
                        {"-n", "--no-cli", "--stun-only", "--listening-ip", "198.18.0.1", "--listening-port", "3478",
                         "--no-tls", "--no-dtls", "--simple-log", "--log-file", (home / "turn.log").string(),
                         "--pidfile", (home / "turn.pid").string(), "--db", (home / "turn.db").string()},
                        home.path());
    const std::map<std::string, std::string> outside{{"TESSARY_ECHO_SERVICES", stun},
                                                     {"TESSARY_GATEWAY", "198.19.1.1"}};
    const std::string store = (home / "store").string();
    // The test pattern, not a virtual display: X servers started inside a
    // network namespace take display numbers that servers outside it may
    // hold too, and the path is what is tested here.
    auto host = startInNamespace(spaces.host, hostExecutable().string(),
                        {"--store-dir", store, "--port", "0", "--echo-service", stun, "--test-pattern"}, home.path(),
                        outside);
    ASSERT_TRUE(host->waitForOutput("listening on UDP ", 20)) << host->output();
    ASSERT_TRUE(host->waitForOutput("\n", 5));
    std::smatch found;
    std::string text = host->output();
    ASSERT_TRUE(std::regex_search(text, found, std::regex("listening on UDP ([0-9]+)")));
    const std::string port = found[1];

    auto pairing = startInNamespace(spaces.host, hostExecutable().string(), {"--store-dir", store, "--pair", "--no-window"},
                           home.path(), outside);
    ASSERT_TRUE(pairing->waitForOutput("Waiting for the device", 20)) << pairing->output();
    text = pairing->output();
    ASSERT_TRUE(std::regex_search(text, found, std::regex("(tessary://pair\\?[^\\s]+)")));
    const std::string link = found[1];
    const std::string keys = (home / "keys").string();
    auto pairs = startInNamespace(spaces.inet, clientExecutable(),
                         {"--host", "198.19.2.2", "--port", port, "--keys", keys, "--seconds", "0.5", "--link", link},
                         home.path());
    ASSERT_EQ(pairs->wait(30), 0) << pairs->output();
    ASSERT_EQ(pairing->wait(10), 0) << pairing->output();

    // Port 0: the client is not behind a NAT, its own port is its outside port.
    auto client = startInNamespace(spaces.inet, clientExecutable(),
                          {"--host", "198.19.2.2", "--port", port, "--keys", keys, "--seconds", "1.5",
                           "--offer-direct", "198.18.0.1:0"},
                          home.path());
    const int status = client->wait(40);
    const std::string said = client->output();
    EXPECT_EQ(status, 0) << said << host->output();
    // The host told the endpoint the STUN server saw: the NAT's outside address.
    EXPECT_NE(said.find("moving to 198.18.0.2:"), std::string::npos) << said << host->output();
    EXPECT_TRUE(std::regex_search(said, std::regex("moving to[^\\n]*\\n(.*\\n)*admitted by"))) << said;

    EXPECT_TRUE(host->waitForOutput("(the direct path it asked for)", 10)) << host->output();
    text = host->output();
    EXPECT_NE(text.find("direct path: asked for by the client. This Mac's port is seen as "), std::string::npos)
        << text;
    // It came from the client's internet side, so through the NAT, not by the side link.
    EXPECT_TRUE(std::regex_search(
        text, std::regex("is back, from 198\\.18\\.0\\.1:[0-9]+: same display, new keys \\(the direct path it asked for\\)")))
        << text;
    EXPECT_EQ(text.find("nothing came in from where the client said"), std::string::npos) << text;

    host->sendSignal(SIGTERM);
    EXPECT_EQ(host->wait(10), 0) << host->output();
}

}  // namespace
}  // namespace tessary_test
