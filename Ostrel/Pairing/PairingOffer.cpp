/*
 * Writes a pairing offer as a link and reads one back. Writing checks the fields, then joins
 * base64 and percent-encoded values into a query. Reading trims the text, lets parseUrl split it,
 * gathers the decoded query items in a map and checks them one by one, so an offer is built only
 * after the required items have passed. The two directions share the item names and the limits,
 * which must change together.
 */
#include "Ostrel/Pairing/PairingOffer.hpp"

#include "Ostrel/Pairing/Base64URL.hpp"
#include "Ostrel/Text/Text.hpp"

#include <map>
#include <vector>

namespace ostrel {
namespace {

// Plain ASCII ranges: a byte of a multi-byte UTF-8 character matches none of these tests, so it
// gets escaped on writing and refused unescaped on reading.
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a character that passed isHex; anything else would fall through to the last formula and
// give a meaningless number.
int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// Characters a URL may hold outside percent escapes.
bool isUrlCharacter(char c) {
    static constexpr std::string_view delimiters = ":/?#[]@!$&'()*+,;=";
    return isUnreserved(c) || delimiters.find(c) != std::string_view::npos;
}

// Works byte by byte, so a character of two UTF-8 bytes such as C3 A9 becomes "%C3%A9".
std::string percentEncoded(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (isUnreserved(c)) {
            out += c;
        } else {
            // Where char is signed, a byte from 0x80 up is negative and would index outside the
            // digits without this cast.
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 0x0F];
        }
    }
    return out;
}

// "+" stays "+": the link never uses it for a space.
std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must exist, so "%4" at the end is refused. "%2B" gives 2 * 16 + 11 = 43,
        // which is "+".
        if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return std::nullopt;
        out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
        i += 2;
    }
    // Tested on the finished text, because one character may be spread over several escapes.
    if (!Text::isValidUtf8(out)) return std::nullopt;
    return out;
}

// The parts of a URL that the pairing link uses.
struct UrlParts {
    std::string scheme;
    std::optional<std::string> host;
    std::optional<std::string_view> query;
};

// Checks every character first, then peels off scheme, fragment, query and host in that order. The
// query in the result is a view into `text`, still percent-encoded, so the caller must keep the
// text alive while using it.
std::optional<UrlParts> parseUrl(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return std::nullopt;
        } else if (!isUrlCharacter(c)) {
            return std::nullopt;
        }
    }
    UrlParts parts;
    std::string_view rest = text;
    const auto colon = rest.find(':');
    const auto firstDelimiter = rest.find_first_of("/?#");
    // A colon counts as the scheme's end only before any "/", "?" or "#". With none of these
    // present, firstDelimiter is npos, the largest value, and the comparison still holds.
    if (colon != std::string_view::npos && colon > 0 && colon < firstDelimiter && isAlpha(rest[0])) {
        const auto scheme = rest.substr(0, colon);
        for (const char c : scheme) {
            if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
        }
        parts.scheme = std::string(scheme);
        rest.remove_prefix(colon + 1);
    }
    // The fragment goes first, since a "?" after "#" belongs to the fragment and must not start a
    // query.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        parts.query = rest.substr(question + 1);
        rest = rest.substr(0, question);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        std::string_view authority = rest.substr(0, rest.find('/'));
        // Anything up to the last "@" is user information and not part of the host.
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
        std::string_view host = authority;
        // The colons inside a bracketed IPv6 host are no port separators, so such a host is kept
        // as it stands. Otherwise "pair:80" yields "pair", and the port is checked for digits but
        // not kept.
        if (!authority.starts_with('[')) {
            if (const auto portColon = authority.rfind(':'); portColon != std::string_view::npos) {
                for (const char c : authority.substr(portColon + 1)) {
                    if (!isDigit(c)) return std::nullopt;
                }
                host = authority.substr(0, portColon);
            }
        }
        auto decoded = percentDecoded(host);
        if (!decoded) return std::nullopt;
        parts.host = std::move(*decoded);
    }
    return parts;
}

}  // namespace

std::optional<std::string> PairingOffer::string() const {
    if (hostPublicKey.size() != keyLength || secret.size() != secretLength) return std::nullopt;
    if (!Text::isValidUtf8(address) || !Text::isValidUtf8(hostName)) return std::nullopt;
    const std::size_t addressCharacters = Text::characterCount(address);
    if (addressCharacters == 0 || addressCharacters > maxAddressCharacters) return std::nullopt;
    std::string link = "tessary://pair?v=1&k=";
    // The base64 alphabet used here lies within the unreserved characters, so key and secret need
    // no percent-encoding.
    link += Base64URL::encode(hostPublicKey);
    link += "&s=";
    link += Base64URL::encode(secret);
    link += "&a=";
    link += percentEncoded(address);
    link += "&n=";
    // The name is written at full length; fromString is what cuts it to 64 characters.
    link += percentEncoded(hostName);
    return link;
}

std::optional<PairingOffer> PairingOffer::fromString(std::string_view link) {
    // Held in a local because url->query points into it until the items have been read.
    const std::string trimmed = Text::trimmingWhitespace(link);
    const auto url = parseUrl(trimmed);
    if (!url) return std::nullopt;
    // Two schemes are read, though string() writes only the first. The comparison is exact, so
    // upper-case letters do not match.
    if (url->scheme != "tessary" && url->scheme != "merisk") return std::nullopt;
    if (url->host != "pair") return std::nullopt;

    // The transparent comparator lets the lookup below search by string_view without building a
    // string.
    std::map<std::string, std::string, std::less<>> items;
    if (url->query) {
        std::string_view query = *url->query;
        while (true) {
            // The query is split before decoding, so an escaped "%26" or "%3D" stays inside its
            // value instead of separating items.
            const auto amp = query.find('&');
            const std::string_view item = query.substr(0, amp);
            const auto equals = item.find('=');
            auto name = percentDecoded(item.substr(0, equals));
            if (!name) return std::nullopt;
            // Later items win: "a=x&a=y" leaves "y", and a bare "a" after "a=x" removes the item,
            // so it counts as missing.
            if (equals == std::string_view::npos) {
                items.erase(*name);
            } else {
                auto value = percentDecoded(item.substr(equals + 1));
                if (!value) return std::nullopt;
                items.insert_or_assign(std::move(*name), std::move(*value));
            }
            if (amp == std::string_view::npos) break;
            query.remove_prefix(amp + 1);
        }
    }
    const auto item = [&](std::string_view name) -> const std::string* {
        const auto found = items.find(name);
        return found == items.end() ? nullptr : &found->second;
    };

    const auto* version = item("v");
    if (!version || *version != "1") return std::nullopt;
    const auto* keyText = item("k");
    // A missing item and undecodable text both end as an empty optional, which the next line
    // refuses together with a wrong length.
    const auto key = keyText ? Base64URL::decode(*keyText) : std::nullopt;
    if (!key || key->size() != keyLength) return std::nullopt;
    const auto* secretText = item("s");
    const auto secret = secretText ? Base64URL::decode(*secretText) : std::nullopt;
    if (!secret || secret->size() != secretLength) return std::nullopt;
    const auto* address = item("a");
    if (!address) return std::nullopt;
    const std::size_t addressCharacters = Text::characterCount(*address);
    if (addressCharacters == 0 || addressCharacters > maxAddressCharacters) return std::nullopt;
    const auto* name = item("n");

    PairingOffer offer;
    // Without a name item the address serves as the name; an item that is present but empty gives
    // an empty name.
    offer.hostName = Text::prefixCharacters(name ? *name : *address, maxNameCharacters);
    offer.address = *address;
    offer.hostPublicKey = *key;
    offer.secret = *secret;
    return offer;
}

}  // namespace ostrel
