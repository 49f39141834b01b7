#include "Ostrel/Reach/MacWays.hpp"

#include "Ostrel/Reach/IPv4Kind.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <set>

namespace ostrel {
namespace {

bool isNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool isAcceptableOutside(const OutsideEndpoint& endpoint) {
    return endpoint.isOfTheInternet() || (MacWays::checking && endpoint.isWellFormed());
}

std::string_view trimmedOfBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Lower case scalar by scalar; bytes that are not UTF-8 are kept as they are.
std::string lowerCased(std::string_view text) {
    std::string out;
    const auto* data = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    std::size_t offset = 0;
    while (offset < text.size()) {
        utf8proc_int32_t scalar = -1;
        const auto length =
            utf8proc_iterate(data + offset, static_cast<utf8proc_ssize_t>(text.size() - offset), &scalar);
        if (length <= 0 || scalar < 0) {
            out += text[offset++];
            continue;
        }
        utf8proc_uint8_t encoded[4];
        const auto written = utf8proc_encode_char(utf8proc_tolower(scalar), encoded);
        out.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(written));
        offset += static_cast<std::size_t>(length);
    }
    return out;
}

}  // namespace

std::vector<std::string> addressesToTry(std::string_view given, const std::vector<std::string>& told) {
    constexpr std::size_t most = 4;
    std::vector<std::string> out;
    std::set<std::string> seen;
    const auto consider = [&](std::string_view text) {
        const auto trimmed = trimmedOfBlanks(text);
        if (trimmed.empty() || out.size() >= most) return;
        if (seen.insert(lowerCased(trimmed)).second) out.emplace_back(trimmed);
    };
    consider(given);
    for (const auto& text : told) consider(text);
    return out;
}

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
