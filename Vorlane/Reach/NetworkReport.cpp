#include "Vorlane/Reach/NetworkReport.hpp"

#include "Ostrel/Reach/IPv4Kind.hpp"
#include "Ostrel/Reach/IPv6Kind.hpp"
#include "Ostrel/Reach/PortMapping.hpp"
#include "Ostrel/Reach/STUN.hpp"
#include "Platform/Network/BlockingUdp.hpp"
#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Codec/Crypto.hpp"
#include "Vorlane/Reach/EchoServices.hpp"

#include <algorithm>
#include <mutex>
#include <set>

namespace vorlane::NetworkReport {

namespace {

struct LastVerdict {
    std::mutex lock;
    std::optional<ostrel::ReachabilityVerdict> verdict;
};

LastVerdict& last() {
    static LastVerdict instance;
    return instance;
}

void removeAll(std::string& text, const std::string& piece) {
    if (piece.empty()) return;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at)) text.erase(at, piece.size());
}

std::string routerPhrase(const std::string& address) {
    switch (ostrel::ipv4Kind(address).value_or(ostrel::IPv4Kind::reserved)) {
        case ostrel::IPv4Kind::privateNetwork: return "a private address: another router sits in front";
        case ostrel::IPv4Kind::carrierNAT: return "an address of the provider's own network (CGNAT)";
        case ostrel::IPv4Kind::publicAddress: return "an address of the internet";
        default: return "an address that says nothing";
    }
}

std::string seenPhrase(const std::string& address) {
    switch (ostrel::ipv4Kind(address).value_or(ostrel::IPv4Kind::reserved)) {
        case ostrel::IPv4Kind::publicAddress: return "an address of the internet";
        case ostrel::IPv4Kind::carrierNAT: return "an address of the provider's own network";
        default: return "an address that says nothing";
    }
}

}  // namespace

std::vector<Address> addresses(std::span<const platform::InterfaceAddress> interfaces,
                               const ostrel::InterfaceNames& names) {
    std::vector<Address> out;
    for (const auto& entry : interfaces) {
        if (!entry.up || entry.loopback || !names.isWiredOrWireless(entry)) continue;
        std::string text = entry.address.text();
        if (const auto zone = text.find('%'); zone != std::string::npos) text.resize(zone);
        const bool isIPv6 = entry.address.isV6();
        const bool isGlobal = isIPv6 && ostrel::ipv6Kind(entry.address.bytes()) == ostrel::IPv6Kind::global;
        out.push_back({entry.name, std::move(text), isIPv6, isGlobal});
    }
    return out;
}

std::vector<Address> addresses() {
    const auto interfaces = platform::interfaces::list();
    return addresses(interfaces);
}

std::optional<std::string> gateway() {
    const auto found = platform::interfaces::defaultGateway();
    if (!found || !found->isV4()) return std::nullopt;
    return found->text();
}

std::optional<ostrel::NATPMP::Reply> ask(const std::string& router, ostrel::ByteView request, std::uint16_t port) {
    auto answer = exchange(router, request, port);
    if (!answer) return std::nullopt;
    return std::move(answer->reply);
}

std::optional<RouterAnswer> exchange(const std::string& router, ostrel::ByteView request, std::uint16_t port) {
    const auto address = platform::IpAddress::parse(router);
    if (!address || !address->isV4()) return std::nullopt;
    auto socket = platform::BlockingUdpSocket::openV4();
    if (!socket || !socket->connect({*address, port})) return std::nullopt;
    for (const double wait : {0.25, 0.5, 1.0}) {
        if (!socket->send(request)) continue;
        const auto received = socket->receive(64, wait);
        if (!received) continue;
        if (auto reply = ostrel::NATPMP::parse(received->content)) {
            // A reply that parses holds its epoch in bytes 4 to 7.
            const auto& bytes = received->content;
            const std::uint32_t epoch = std::uint32_t{bytes[4]} << 24 | std::uint32_t{bytes[5]} << 16 |
                                        std::uint32_t{bytes[6]} << 8 | std::uint32_t{bytes[7]};
            return RouterAnswer{std::move(*reply), epoch};
        }
    }
    return std::nullopt;
}

std::vector<ostrel::EchoService> echoServices() { return EchoServices::configured(); }

std::vector<std::optional<ostrel::OutsideEndpoint>> seenFromOutside(std::span<const ostrel::EchoService> services) {
    std::vector<std::optional<ostrel::OutsideEndpoint>> seen(services.size());
    auto socket = platform::BlockingUdpSocket::openV4();
    if (!socket) return seen;
    const auto& clock = platform::systemClock();
    for (std::size_t index = 0; index < services.size(); ++index) {
        const auto resolved =
            platform::resolveDatagramV4(services[index].host, std::to_string(services[index].port));
        if (resolved.empty()) continue;
        const auto transaction = platform::crypto::randomBytes(ostrel::STUN::transactionLength);
        const auto request = ostrel::STUN::bindingRequest(transaction);
        if (!request) continue;
        for (int attempt = 0; attempt < 2 && !seen[index]; ++attempt) {
            if (!socket->sendTo(resolved.front(), *request)) continue;
            // Stray datagrams (a late answer of an earlier service, anything
            // else) are passed over until this try's own deadline.
            const double deadline = clock.uptimeNow() + 1.0;
            for (double left = 1.0; left > 0; left = deadline - clock.uptimeNow()) {
                const auto received = socket->receive(512, left);
                if (!received) break;
                if (auto mapped = ostrel::STUN::mappedAddress(received->content, transaction)) {
                    seen[index] = ostrel::OutsideEndpoint{mapped->address, mapped->port};
                    break;
                }
            }
        }
    }
    return seen;
}

std::vector<std::string> lines(const Findings& findings, ostrel::ReachabilityVerdict& verdict) {
    std::vector<std::string> out;

    std::string local;
    for (const auto& address : findings.addresses) {
        if (address.isIPv6) continue;
        if (!local.empty()) local += ", ";
        local += address.text + " (" + address.interface + ")";
    }
    out.push_back("This Mac on its network: " + (local.empty() ? std::string("no IPv4 address") : local));

    std::size_t globalCount = 0;
    std::set<std::string> globalInterfaces;
    for (const auto& address : findings.addresses)
        if (address.isGlobalIPv6) {
            ++globalCount;
            globalInterfaces.insert(address.interface);
        }
    std::string global = "none";
    if (globalCount > 0) {
        global = std::to_string(globalCount) + " in ";
        bool first = true;
        for (const auto& name : globalInterfaces) {
            global += (first ? "" : ", ") + name;
            first = false;
        }
    }
    out.push_back("Addresses of the internet (IPv6): " + global);

    std::optional<std::string> routerAddress;
    bool routerAnswered = false;
    if (!findings.gateway) {
        out.push_back("Router: none found.");
    } else {
        out.push_back("Router: " + *findings.gateway);
        const auto* external =
            findings.routerReply ? std::get_if<ostrel::NATPMP::ExternalAddress>(&*findings.routerReply) : nullptr;
        const auto* refused =
            findings.routerReply ? std::get_if<ostrel::NATPMP::Refused>(&*findings.routerReply) : nullptr;
        if (external) {
            out.push_back("The router says its outside address is " + routerPhrase(external->address) + ".");
            routerAnswered = true;
            routerAddress = external->address;
        } else if (refused) {
            out.push_back("The router answered NAT-PMP with a refusal (code " + std::to_string(refused->code) + ").");
            routerAnswered = true;
        } else {
            out.push_back("The router did not answer NAT-PMP.");
        }
    }

    auto mapping = ostrel::PortMapping::unknown;
    const auto& seen = findings.seen;
    if (!seen.empty() && seen[0]) {
        out.push_back("Seen from the internet, this Mac's packets come from " + seenPhrase(seen[0]->address) + ".");
        if (seen.size() > 1 && seen[1]) {
            const bool same = *seen[0] == *seen[1];
            out.push_back(std::string("Two services asked from one socket saw ") +
                          (same ? "the same outside port" : "two different outside ports") + ".");
            mapping = same ? ostrel::PortMapping::sameForAll : ostrel::PortMapping::perDestination;
        } else {
            out.push_back("Only one of the two services answered: the choice of outside port is not known.");
        }
    } else {
        out.push_back("No answer from the services that say from where this Mac's packets are seen.");
    }

    verdict = ostrel::ReachabilityVerdict{globalCount > 0, routerAddress, routerAnswered, mapping};
    for (auto line : verdict.lines()) {
        if (routerAddress) {
            removeAll(line, " at " + *routerAddress);
            removeAll(line, " (" + *routerAddress + ")");
        }
        out.push_back(std::move(line));
    }
    return out;
}

std::vector<std::string> lines() {
    Findings findings;
    findings.addresses = addresses();
    findings.gateway = gateway();
    if (findings.gateway) findings.routerReply = ask(*findings.gateway, ostrel::NATPMP::externalAddressRequest());
    const auto services = echoServices();
    findings.seen = seenFromOutside(services);
    ostrel::ReachabilityVerdict verdict;
    auto out = lines(findings, verdict);
    std::lock_guard lock(last().lock);
    last().verdict = verdict;
    return out;
}

std::optional<ostrel::ReachabilityVerdict> lastVerdict() {
    std::lock_guard lock(last().lock);
    return last().verdict;
}

std::string plainWords(const std::optional<ostrel::ReachabilityVerdict>& verdict) {
    const std::string later = "Could not check just now. Try again in a moment.";
    if (!verdict) return later;
    if (verdict->hasGlobalIPv6 || verdict->routerCanOpenAPort())
        return "Yes. Your devices can reach this Mac straight over the internet, without a VPN.";
    switch (verdict->mapping) {
        case ostrel::PortMapping::sameForAll:
            return "Yes, from most places. Your devices can usually reach this Mac straight over the internet. "
                   "From the few networks that do not allow it, use a VPN.";
        case ostrel::PortMapping::perDestination:
            return "Only from some places. This Mac's network makes direct connections hard; from most networks, "
                   "use a VPN.";
        case ostrel::PortMapping::unknown: break;
    }
    return later;
}

}  // namespace vorlane::NetworkReport
