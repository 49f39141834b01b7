#pragma once

#include "Ostrel/Wire/Bytes.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// UTF-8 text as the protocol carries it. "Characters" here are user-perceived
// characters (extended grapheme clusters), so a flag, an emoji with skin tone or a
// letter with combining marks counts as one and is never cut apart.
namespace ostrel::Text {

// Strict UTF-8: overlong forms, surrogates, code points above U+10FFFF and cut-off
// sequences are refused.
bool isValidUtf8(std::string_view text);
bool isValidUtf8(ByteView bytes);

// The bytes as text when they are valid UTF-8, else nothing.
std::optional<std::string> decodeUtf8(ByteView bytes);
// The Unicode scalars of UTF-8 text (empty for text that is not UTF-8), and
// scalars back as UTF-8 (invalid scalars left out).
std::u32string scalars(std::string_view text);
std::string utf8(std::u32string_view scalars);
inline ByteView bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Each byte as two lower-case hexadecimal digits, nothing between them.
std::string lowerHex(ByteView bytes);

// The number of characters of valid UTF-8 text (invalid text counts 0).
std::size_t characterCount(std::string_view text);

// The first `count` characters.
std::string prefixCharacters(std::string_view text, std::size_t count);

// The longest run of whole characters from the start that fits in `maxBytes`.
std::string prefixBytes(std::string_view text, std::size_t maxBytes);

// The first character (empty for empty text).
std::string firstCharacter(std::string_view text);

// The text without white space and line breaks at either end (Unicode spaces
// included). Invalid UTF-8 is returned unchanged.
std::string trimmingWhitespace(std::string_view text);

// The text without its control characters (C0, DEL and C1); empty for text that
// is not UTF-8.
std::string removingControls(std::string_view text);

// Outside text made safe to put into one log line: control characters become
// escapes ("\n", "\t", "\u{1b}"), and so do the controls of writing direction
// ("\u{202e}"); double quotes and backslashes get a backslash, and bytes that are
// not UTF-8 become "\x" escapes, so that the text can neither end the line, nor
// close the quotes around it, nor pass for another line or the rest of this one.
std::string escapedForLog(std::string_view text);

}  // namespace ostrel::Text
