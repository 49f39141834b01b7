#pragma once

// How this Mac can be reached from the internet, examined in one blocking run:
// its addresses, the router and what it says over NAT-PMP, and how two echo
// services see one socket's packets. Every call but addresses() blocks for up
// to a few seconds: call them off MAIN (the command-line report excepted).

#include "Vorlane/Reach/EchoQuestion.hpp"
#include "Ostrel/Reach/InterfaceNames.hpp"
#include "Ostrel/Reach/NATPMP.hpp"
#include "Ostrel/Reach/OutsideEndpoint.hpp"
#include "Ostrel/Reach/ReachabilityVerdict.hpp"
#include "Platform/Network/Interfaces.hpp"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vorlane::NetworkReport {

struct Address {
    std::string interface;
    std::string text;  // numeric, without a zone
    bool isIPv6 = false;
    bool isGlobalIPv6 = false;
    friend bool operator==(const Address&, const Address&) = default;
};

// Up, non-loopback interfaces with a wired or wireless link, in list order.
std::vector<Address> addresses(std::span<const platform::InterfaceAddress> interfaces,
                               const ostrel::InterfaceNames& names = {});
std::vector<Address> addresses();

// The default route's IPv4 gateway (TESSARY_GATEWAY stands in for it when set).
std::optional<std::string> gateway();

struct RouterAnswer {
    ostrel::NATPMP::Reply reply;
    // The router's seconds since its start of epoch; a drop means it restarted.
    std::uint32_t epoch = 0;
};

// One NAT-PMP exchange with the router: up to three tries of 250, 500 and 1000
// milliseconds, each sending the request again.
std::optional<ostrel::NATPMP::Reply> ask(const std::string& router, ostrel::ByteView request,
                                         std::uint16_t port = ostrel::NATPMP::port);
std::optional<RouterAnswer> exchange(const std::string& router, ostrel::ByteView request,
                                     std::uint16_t port = ostrel::NATPMP::port);

// The two services every report asks: TESSARY_ECHO_SERVICES when set, else the
// public ones; "--echo-service" does not change them.
std::vector<ostrel::EchoService> echoServices();

// One socket asks every service in turn, two tries of one second each; a
// datagram that is not the answer does not end a try.
std::vector<std::optional<ostrel::OutsideEndpoint>> seenFromOutside(std::span<const ostrel::EchoService> services);

// What one run found, the report's input.
struct Findings {
    std::vector<Address> addresses;
    std::optional<std::string> gateway;
    // The router's reply to the external address request; read only with a gateway.
    std::optional<ostrel::NATPMP::Reply> routerReply;
    std::vector<std::optional<ostrel::OutsideEndpoint>> seen;
};

// The report's lines for these findings, and the verdict they give.
std::vector<std::string> lines(const Findings& findings, ostrel::ReachabilityVerdict& verdict);

// The whole report of the live system; keeps its verdict in lastVerdict().
std::vector<std::string> lines();
std::optional<ostrel::ReachabilityVerdict> lastVerdict();

// One plain sentence for people.
std::string plainWords(const std::optional<ostrel::ReachabilityVerdict>& verdict);

}  // namespace vorlane::NetworkReport
