#include "Ostrel/Reach/MacWays.hpp"

#include "Ostrel/Reach/IPv4Kind.hpp"

#include <algorithm>

namespace ostrel {
namespace {

bool isNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool isAcceptableOutside(const OutsideEndpoint& endpoint) {
    return endpoint.isOfTheInternet() || (MacWays::checking && endpoint.isWellFormed());
}

}  // namespace

bool MacWays::isAcceptable(std::string_view localAddress) {
    if (const auto kind = ipv4Kind(localAddress)) {
        return *kind == IPv4Kind::privateNetwork || *kind == IPv4Kind::carrierNAT;
    }
    constexpr std::string_view suffix = ".local";
    if (localAddress.size() > maxLocalNameBytes || localAddress.size() <= suffix.size() ||
        !localAddress.ends_with(suffix)) {
        return false;
    }
    const auto name = localAddress.substr(0, localAddress.size() - suffix.size());
    return std::all_of(name.begin(), name.end(), isNameCharacter);
}

bool MacWays::isValid() const {
    if (localAddresses.size() > maxAddresses) return false;
    if (!std::all_of(localAddresses.begin(), localAddresses.end(),
                     [](const std::string& address) { return isAcceptable(address); })) {
        return false;
    }
    if (outside && !isAcceptableOutside(*outside)) return false;
    if (outside6 && (!isAcceptableOutside(*outside6) || outside6->address.find(':') == std::string::npos)) {
        return false;
    }
    return true;
}

std::optional<MacWays> MacWays::fromJson(const Json::Value& value) {
    Json::ObjectReader r(value);
    MacWays ways;
    ways.localAddresses = r.required<std::vector<std::string>>("localAddresses");
    ways.outside = r.optional<OutsideEndpoint>("outside");
    ways.outside6 = r.optional<OutsideEndpoint>("outside6");
    ways.outsideIsOpen = r.optional<bool>("outsideIsOpen");
    if (!r.ok()) return std::nullopt;
    return ways;
}

Json::Value MacWays::toJson() const {
    return Json::ObjectWriter()
        .put("localAddresses", localAddresses)
        .put("outside", outside)
        .put("outside6", outside6)
        .put("outsideIsOpen", outsideIsOpen)
        .take();
}

}  // namespace ostrel
