#include "Ostrel/Reach/ReachabilityVerdict.hpp"

#include "Ostrel/Reach/IPv4Kind.hpp"

namespace ostrel {

namespace {

std::optional<IPv4Kind> routerKind(const std::optional<std::string>& address) {
    if (!address) return std::nullopt;
    return ipv4Kind(*address);
}

}  // namespace

bool ReachabilityVerdict::routerCanOpenAPort() const {
    return routerKind(routerExternalAddress) == IPv4Kind::publicAddress;
}

bool ReachabilityVerdict::isBehindAnotherNAT() const {
    const auto kind = routerKind(routerExternalAddress);
    return kind == IPv4Kind::privateNetwork || kind == IPv4Kind::carrierNAT;
}

std::vector<std::string> ReachabilityVerdict::lines() const {
    std::vector<std::string> out;
    out.push_back(hasGlobalIPv6
                      ? "IPv6: this Mac has an address of the internet. A device that has IPv6 too can reach it directly."
                      : "IPv6: none here. Only IPv4 remains.");

    if (routerCanOpenAPort()) {
        out.push_back("IPv4: the router is on the internet at " + *routerExternalAddress +
                      " and answers requests to open a port.");
    } else if (isBehindAnotherNAT()) {
        out.push_back("IPv4: the router's own address (" + *routerExternalAddress +
                      ") is not an address of the internet: "
                      "the provider translates addresses once more (CGNAT), so a port opened on the router leads nowhere.");
    } else if (routerAnswered) {
        out.push_back("IPv4: the router answered but did not give its address.");
    } else {
        out.push_back(
            "IPv4: the router does not answer requests to open a port (NAT-PMP; on many routers it comes with the UPnP "
            "setting).");
    }

    std::string halfway;
    switch (mapping) {
        case PortMapping::sameForAll:
            out.push_back(
                "Meeting halfway: this network keeps one outside port for all destinations, so another device can aim "
                "at it. It works unless the other end's network changes ports per destination and filters strictly as "
                "well.");
            halfway = "by meeting halfway with most networks";
            break;
        case PortMapping::perDestination:
            out.push_back(
                "Meeting halfway: this network uses another outside port for each destination. It works only with a "
                "device whose own network keeps one port.");
            halfway = "by meeting halfway only with networks that keep one port";
            break;
        case PortMapping::unknown: halfway = "perhaps by meeting halfway (not measured)"; break;
    }

    const bool publicRouter = routerCanOpenAPort();
    if (hasGlobalIPv6 && publicRouter)
        out.push_back("In short: reachable from the internet by IPv6 and by IPv4.");
    else if (hasGlobalIPv6)
        out.push_back("In short: reachable from the internet by IPv6, and by IPv4 " + halfway + ".");
    else if (publicRouter)
        out.push_back("In short: reachable from the internet by IPv4.");
    else
        out.push_back("In short: no way in that is sure. Reachable " + halfway + "; where that fails, a VPN is the way.");
    return out;
}

}  // namespace ostrel
