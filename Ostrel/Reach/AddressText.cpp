/*
 * Parses IPv4 and IPv6 texts into bytes in network order and writes such bytes back as text. The
 * IPv6 reader splits the text at "::", collects the groups of each side through parseGroups and
 * places them at the two ends of a zeroed array. It hands a dotted last field to the IPv4 reader,
 * so both forms obey the same field rules. The writers accept any bytes and cannot fail.
 */
#include "Ostrel/Reach/AddressText.hpp"

#include <vector>

namespace ostrel::AddressText {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a character that is no digit, which parseGroup tests before using the value.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One group of the IPv6 form: 1 to 4 hexadecimal digits.
std::optional<std::uint16_t> parseGroup(std::string_view field) {
    // Four digits at most also keep the value within 16 bits (ffff is 65535), so the cast at the
    // end loses nothing.
    if (field.empty() || field.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (char c : field) {
        const int digit = hexValue(c);
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return static_cast<std::uint16_t>(value);
}

// The groups between "::" markers; an empty side gives no groups. Fails when a
// field is empty or not a group; a dotted quad is allowed as the last field of
// the address when `lastMayBeQuad`.
bool parseGroups(std::string_view side, bool lastMayBeQuad, std::vector<std::uint16_t>& groups) {
    if (side.empty()) return true;
    std::size_t start = 0;
    while (true) {
        const auto colon = side.find(':', start);
        const auto field = side.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        // Only the final field may be a quad. Elsewhere a dotted field goes on to parseGroup,
        // which refuses the ".".
        if (colon == std::string_view::npos && lastMayBeQuad && field.find('.') != std::string_view::npos) {
            const auto quad = parseIPv4(field);
            if (!quad) return false;
            groups.push_back(static_cast<std::uint16_t>((*quad)[0] << 8 | (*quad)[1]));
            groups.push_back(static_cast<std::uint16_t>((*quad)[2] << 8 | (*quad)[3]));
            return true;
        }
        const auto group = parseGroup(field);
        if (!group) return false;
        groups.push_back(*group);
        if (colon == std::string_view::npos) return true;
        // After a trailing ":" this equals the text's length; the next field is then empty and
        // parseGroup refuses it.
        start = colon + 1;
    }
}

}  // namespace

std::optional<V4> parseIPv4(std::string_view text) {
    V4 bytes{};
    std::size_t index = 0;
    std::size_t start = 0;
    while (true) {
        const auto dot = text.find('.', start);
        const auto field = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // The index test must come before the write below, or a fifth field would land past the
        // array. Three digits at most keep the value under 1000, so it cannot overflow before the
        // range check.
        if (index == 4 || field.empty() || field.size() > 3) return std::nullopt;
        if (field.size() > 1 && field[0] == '0') return std::nullopt;
        unsigned value = 0;
        for (char c : field) {
            if (!isDigit(c)) return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value > 255) return std::nullopt;
        bytes[index++] = static_cast<std::uint8_t>(value);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // Reached with fewer fields when the text runs out early, as in "10.1".
    if (index != 4) return std::nullopt;
    return bytes;
}

std::optional<V6> parseIPv6(std::string_view text) {
    // The shortest address is "::". The longest has six groups of four digits, each followed by a
    // colon, and a quad of 15 characters: 6 * 5 + 15 = 45.
    if (text.size() < 2 || text.size() > 45) return std::nullopt;
    std::vector<std::uint16_t> head, tail;
    const auto gap = text.find("::");
    if (gap == std::string_view::npos) {
        // Without "::" nothing can be filled in, so all eight groups must be present, a quad
        // counting as two.
        if (!parseGroups(text, true, head) || head.size() != 8) return std::nullopt;
    } else {
        const auto before = text.substr(0, gap);
        const auto after = text.substr(gap + 2);
        if (after.find("::") != std::string_view::npos) return std::nullopt;
        // A lone ":" at either end (":1::2", "1::2:") leaves an empty field.
        if (!parseGroups(before, false, head) || !parseGroups(after, true, tail)) return std::nullopt;
        // "::" stands for at least one zero group.
        if (head.size() + tail.size() > 7) return std::nullopt;
    }
    V6 bytes{};
    std::size_t at = 0;
    for (auto group : head) {
        bytes[at++] = static_cast<std::uint8_t>(group >> 8);
        bytes[at++] = static_cast<std::uint8_t>(group);
    }
    // The tail is aligned to the end and the bytes between stay zero. For 2001:db8::1 the head
    // fills bytes 0 to 3 and the tail starts at 16 - 2 = 14. Without a gap the tail is empty and
    // nothing more is written.
    at = 16 - tail.size() * 2;
    for (auto group : tail) {
        bytes[at++] = static_cast<std::uint8_t>(group >> 8);
        bytes[at++] = static_cast<std::uint8_t>(group);
    }
    return bytes;
}

std::string ipv4(const V4& bytes) {
    std::string text;
    for (std::size_t i = 0; i < 4; ++i) {
        if (i) text.push_back('.');
        // The byte is promoted to int here, so it is written as a number and not as a character.
        text += std::to_string(bytes[i]);
    }
    return text;
}

std::string ipv6Uncompressed(const V6& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < 8; ++i) {
        if (i) text.push_back(':');
        const unsigned group = static_cast<unsigned>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned nibble = (group >> shift) & 0xF;
            // Leading zeros are skipped, zeros after the first digit are kept, and the last digit
            // is always written: 0db0 gives "db0" and 0000 gives "0".
            if (nibble || started || shift == 0) {
                text.push_back(digits[nibble]);
                started = true;
            }
        }
    }
    return text;
}

}  // namespace ostrel::AddressText
