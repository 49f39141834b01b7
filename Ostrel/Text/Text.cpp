/*
 * Checks, measures, cuts and cleans UTF-8 text. Lengths and prefixes are counted in grapheme
 * clusters, what a reader sees as one character, so a cut does not separate a letter from its
 * accent. Most functions walk the text through forEachCodePoint, and the character functions add
 * forEachCharacterEnd on top. What invalid UTF-8 leads to differs: an empty result, the text
 * unchanged, or escaped bytes in escapedForLog.
 */
#include "Ostrel/Text/Text.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cstdio>

namespace ostrel::Text {
namespace {

// Walks the code points of valid UTF-8 text. `visit(codePoint, offset, length)`
// returns false to stop. Returns false when the text is not valid UTF-8.
template <typename Visit>
bool forEachCodePoint(std::string_view text, Visit&& visit) {
    const auto* data = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    std::size_t offset = 0;
    while (offset < text.size()) {
        utf8proc_int32_t codePoint = -1;
        const auto length = utf8proc_iterate(data + offset, static_cast<utf8proc_ssize_t>(text.size() - offset),
                                             &codePoint);
        if (length <= 0 || codePoint < 0) return false;
        // A visitor that stops early still gives true, as the bytes read so far were valid; what
        // follows is not checked.
        if (!visit(codePoint, offset, static_cast<std::size_t>(length))) return true;
        offset += static_cast<std::size_t>(length);
    }
    return true;
}

// Calls `boundary(offset)` at the start of every character after the first, and
// once at the end of the text. Stops when it returns false.
template <typename Boundary>
void forEachCharacterEnd(std::string_view text, Boundary&& boundary) {
    // Checked up front, so that a bad byte late in the text does not leave the caller with
    // boundaries from the part before it.
    if (!isValidUtf8(text)) return;
    utf8proc_int32_t previous = -1;
    // Carried from pair to pair: a flag is two regional indicators, and whether a third one starts
    // a new character depends on those before it.
    utf8proc_int32_t state = 0;
    // Needed because forEachCodePoint also returns true after an early stop. Without it the end of
    // the text would be reported as well, and a prefix would grow to the whole text.
    bool stopped = false;
    forEachCodePoint(text, [&](utf8proc_int32_t codePoint, std::size_t offset, std::size_t) {
        if (previous >= 0 && utf8proc_grapheme_break_stateful(previous, codePoint, &state)) {
            if (!boundary(offset)) {
                stopped = true;
                return false;
            }
        }
        previous = codePoint;
        return true;
    });
    if (!stopped && !text.empty()) boundary(text.size());
}

// Category Cc covers U+0000 to U+001F and U+007F to U+009F, so tab and line feed count as
// controls.
bool isControl(utf8proc_int32_t codePoint) {
    return utf8proc_category(codePoint) == UTF8PROC_CATEGORY_CC;
}

// The marks, embeddings, overrides and isolates that reorder how a line is
// shown, so that a name could make the rest of a line read differently.
bool isDirectionControl(utf8proc_int32_t codePoint) {
    return codePoint == 0x061C || codePoint == 0x200E || codePoint == 0x200F ||
           (codePoint >= 0x202A && codePoint <= 0x202E) || (codePoint >= 0x2066 && codePoint <= 0x2069);
}

}  // namespace

bool isValidUtf8(std::string_view text) {
    const auto* data = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    std::size_t offset = 0;
    while (offset < text.size()) {
        // Most text on the wire is ASCII; only longer sequences need the full check.
        if (data[offset] < 0x80) {
            ++offset;
            continue;
        }
        utf8proc_int32_t codePoint = -1;
        const auto length = utf8proc_iterate(data + offset, static_cast<utf8proc_ssize_t>(text.size() - offset),
                                             &codePoint);
        if (length <= 0 || codePoint < 0) return false;
        offset += static_cast<std::size_t>(length);
    }
    return true;
}

bool isValidUtf8(ByteView bytes) {
    return isValidUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<std::string> decodeUtf8(ByteView bytes) {
    if (!isValidUtf8(bytes)) return std::nullopt;
    return std::string(bytes.begin(), bytes.end());
}

// "e" followed by U+0301 counts as one character. Empty and invalid text both give 0.
std::size_t characterCount(std::string_view text) {
    std::size_t count = 0;
    forEachCharacterEnd(text, [&](std::size_t) {
        ++count;
        return true;
    });
    return count;
}

std::string prefixCharacters(std::string_view text, std::size_t count) {
    // The callback takes a character before it compares, so a count of 0 would otherwise return
    // one.
    if (count == 0) return {};
    std::size_t end = 0;
    std::size_t seen = 0;
    forEachCharacterEnd(text, [&](std::size_t offset) {
        end = offset;
        // Stops at the boundary that completes the last wanted character. If the text has fewer,
        // end reaches its full size.
        return ++seen < count;
    });
    return std::string(text.substr(0, end));
}

// Cuts at a character boundary and not mid-sequence: "a" plus a two-byte "é" with a limit of 2
// gives "a". A first character longer than the limit gives an empty string, as does invalid text.
std::string prefixBytes(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes && isValidUtf8(text)) return std::string(text);
    std::size_t end = 0;
    forEachCharacterEnd(text, [&](std::size_t offset) {
        if (offset > maxBytes) return false;
        end = offset;
        return true;
    });
    return std::string(text.substr(0, end));
}

std::string firstCharacter(std::string_view text) { return prefixCharacters(text, 1); }

std::string trimmingWhitespace(std::string_view text) {
    const auto isSpace = [](utf8proc_int32_t c) {
        // Tab to carriage return and U+0085 are controls by category, so the separator categories
        // below would miss them.
        if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
        const auto category = utf8proc_category(c);
        return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
               category == UTF8PROC_CATEGORY_ZP;
    };
    // Start values that no visible character has touched: for blank or empty text start stays at
    // or above end, which gives the empty result below.
    std::size_t start = text.size();
    std::size_t end = 0;
    const bool valid = forEachCodePoint(text, [&](utf8proc_int32_t c, std::size_t offset, std::size_t length) {
        if (!isSpace(c)) {
            // The minimum keeps the first non-space offset, while end moves on to the last one, so
            // blanks in between survive.
            start = std::min(start, offset);
            end = offset + length;
        }
        return true;
    });
    // Invalid text comes back untrimmed, unlike in removingControls, which returns an empty
    // string.
    if (!valid) return std::string(text);
    if (start >= end) return {};
    return std::string(text.substr(start, end - start));
}

// Drops line breaks and tabs too, without putting a space in their place: "a\nb" becomes "ab".
std::string removingControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const bool valid = forEachCodePoint(text, [&](utf8proc_int32_t codePoint, std::size_t offset, std::size_t length) {
        if (!isControl(codePoint)) out.append(text.substr(offset, length));
        return true;
    });
    return valid ? out : std::string();
}

std::string escapedForLog(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t offset = 0;
    const auto* data = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    while (offset < text.size()) {
        utf8proc_int32_t codePoint = -1;
        const auto length = utf8proc_iterate(data + offset, static_cast<utf8proc_ssize_t>(text.size() - offset),
                                             &codePoint);
        char escape[16];
        if (length <= 0 || codePoint < 0) {
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(data[offset]));
            out += escape;
            // Moves on a single byte, so valid text right after a bad byte is still read as text.
            ++offset;
            continue;
        }
        // The backslash is escaped itself, so a literal \n in the text cannot be confused with an
        // escaped line feed.
        if (codePoint == '\\') {
            out += "\\\\";
        } else if (codePoint == '"') {
            out += "\\\"";
        } else if (codePoint == '\n') {
            out += "\\n";
        } else if (codePoint == '\r') {
            out += "\\r";
        } else if (codePoint == '\t') {
            out += "\\t";
        } else if (isControl(codePoint) || isDirectionControl(codePoint) || codePoint == 0x2028 || codePoint == 0x2029) {
            // Line and paragraph separators end a line in some viewers too.
            std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(codePoint));
            out += escape;
        } else {
            out.append(text.substr(offset, static_cast<std::size_t>(length)));
        }
        offset += static_cast<std::size_t>(length);
    }
    return out;
}

// Gives an empty result for invalid text, dropping the code points gathered before the bad byte.
std::u32string scalars(std::string_view text) {
    std::u32string out;
    if (!forEachCodePoint(text, [&](utf8proc_int32_t codePoint, std::size_t, std::size_t) {
            out.push_back(static_cast<char32_t>(codePoint));
            return true;
        }))
        return {};
    return out;
}

std::string utf8(std::u32string_view scalars) {
    std::string out;
    for (char32_t c : scalars) {
        utf8proc_uint8_t buffer[4];
        const auto length = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buffer);
        // The encoder writes three bytes even for a surrogate such as U+D800, so validity is
        // tested separately. Invalid values are skipped without a replacement.
        if (length > 0 && utf8proc_codepoint_valid(static_cast<utf8proc_int32_t>(c)))
            out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
    }
    return out;
}

std::string lowerHex(ByteView bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const auto byte : bytes) {
        // High half first: 0x0F becomes "0f", so each byte gives two digits.
        out += digits[byte >> 4];
        out += digits[byte & 0x0F];
    }
    return out;
}

}  // namespace ostrel::Text
