/*
 * Tests the Text functions that validate, count, cut, clean and escape UTF-8. Input outside ASCII
 * is written as byte escapes, which also allows malformed sequences. The shared samples are each
 * several code points but one perceived character, so they show whether counting and cutting
 * respect whole characters. The last tests fix the form that outside text takes in a log line.
 */
#include "Ostrel/Text/Text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ostrel {
namespace {

// 8 bytes and two code points, one perceived character.
const std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";  // two regional indicators
// Five code points, three people and two joiners: 4 + 3 + 4 + 3 + 4 = 18 bytes.
const std::string family =
    "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // joined by ZWJ
const std::string eAcute = "e\xCC\x81";                                             // e + combining acute

TEST(Utf8Validation, RefusesEveryMalformedForm) {
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
    };
    // The cases sit on both sides of the limits: F4 8F BF BF is U+10FFFF, the last code point, and
    // F4 90 80 80 is one past it. The overlong C0 AF would decode to "/", which has a one-byte
    // form. The string with a NUL needs its explicit length, or it would end after "a".
    const Case cases[] = {
        {"ascii", "hello", true},
        {"empty", "", true},
        {"two-byte", "\xC3\xA9", true},
        {"three-byte", "\xE2\x82\xAC", true},
        {"four-byte max", "\xF4\x8F\xBF\xBF", true},
        {"nul is a character", std::string("a\0b", 3), true},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong two-byte", "\xC1\xBF", false},
        {"overlong three-byte", "\xE0\x80\xAF", false},
        {"overlong four-byte", "\xF0\x80\x80\xAF", false},
        {"surrogate high", "\xED\xA0\x80", false},
        {"surrogate low", "\xED\xBF\xBF", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"F5 lead", "\xF5\x80\x80\x80", false},
        {"lone continuation", "\x80", false},
        {"cut two-byte", "a\xC3", false},
        {"cut four-byte", "\xF0\x9F\x98", false},
        {"bad continuation", "\xE2\x28\xA1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(Text::isValidUtf8(c.bytes), c.valid) << c.name;
}

TEST(Characters, CountsUserPerceivedCharacters) {
    EXPECT_EQ(Text::characterCount(""), 0u);
    EXPECT_EQ(Text::characterCount("abc"), 3u);
    EXPECT_EQ(Text::characterCount(flag), 1u);
    // Regional indicators pair up from the left, so four of them are two flags.
    EXPECT_EQ(Text::characterCount(flag + flag), 2u);
    EXPECT_EQ(Text::characterCount(family), 1u);
    EXPECT_EQ(Text::characterCount(eAcute + "x"), 2u);
    EXPECT_EQ(Text::characterCount("\r\n"), 1u);
    // Malformed input counts as 0, the same as empty text.
    EXPECT_EQ(Text::characterCount("\xC0\xAF"), 0u);
}

TEST(Characters, CutsByCountAtWholeCharacters) {
    EXPECT_EQ(Text::prefixCharacters("abcdef", 3), "abc");
    EXPECT_EQ(Text::prefixCharacters("ab", 5), "ab");
    // Two characters here are 8 + 18 = 26 bytes.
    EXPECT_EQ(Text::prefixCharacters(flag + family + "z", 2), flag + family);
    EXPECT_EQ(Text::prefixCharacters(eAcute + eAcute, 1), eAcute);
    EXPECT_EQ(Text::prefixCharacters("abc", 0), "");
    EXPECT_EQ(Text::firstCharacter(family + "a"), family);
}

TEST(Characters, CutsToByteLimitNeverInsideACharacter) {
    const std::string text = "ab" + family + "c";  // family is 18 bytes
    EXPECT_EQ(Text::prefixBytes(text, 100), text);
    // "ab" and family need 2 + 18 = 20 bytes. With 19 the whole family is dropped, not just its
    // last person.
    EXPECT_EQ(Text::prefixBytes(text, 19), "ab");
    EXPECT_EQ(Text::prefixBytes(text, 20), "ab" + family);
    // eAcute is 3 bytes. Keeping the "e" would be valid UTF-8 but would change the character, so
    // nothing is left.
    EXPECT_EQ(Text::prefixBytes(eAcute, 2), "");
    EXPECT_EQ(Text::prefixBytes("\xC3\xA9\xC3\xA9", 3), "\xC3\xA9");
    EXPECT_EQ(Text::prefixBytes("abc", 0), "");
}

TEST(Cleaning, RemovesControlCharactersOnly) {
    // The literal is split after \x7f and \x85 because a hex escape would swallow the "d" or "e"
    // that follows. C2 85 is the control U+0085; C3 A9 is a letter and stays.
    EXPECT_EQ(Text::removingControls("a\tb\nc\x7f" "d\xC2\x85" "e\xC3\xA9"), "abcde\xC3\xA9");
    // The joiner is a format character, not a control; removing it would break the family into
    // three people.
    EXPECT_EQ(Text::removingControls(family), family);
}

TEST(Cleaning, TrimsUnicodeWhiteSpaceAtBothEnds) {
    EXPECT_EQ(Text::trimmingWhitespace("  \t a b \r\n"), "a b");
    // U+00A0 in front and U+2028 behind also count as white space.
    EXPECT_EQ(Text::trimmingWhitespace("\xC2\xA0x\xE2\x80\xA8"), "x");
    EXPECT_EQ(Text::trimmingWhitespace(" \n "), "");
}

TEST(LogEscaping, OutsideTextCannotBreakOrForgeALine) {
    // The line feed becomes a backslash and an "n", so the forged time stamp stays on the line it
    // came in on.
    EXPECT_EQ(Text::escapedForLog("iPad\n[12:00:00.000] forged"), "iPad\\n[12:00:00.000] forged");
    EXPECT_EQ(Text::escapedForLog("a\rb\tc\x1b[31m"), "a\\rb\\tc\\u{1b}[31m");
    // Backslashes are doubled, so a typed "\n" cannot be mistaken for an escaped line feed.
    EXPECT_EQ(Text::escapedForLog("back\\slash"), "back\\\\slash");
    EXPECT_EQ(Text::escapedForLog("bad\xFF"), "bad\\xff");
    EXPECT_EQ(Text::escapedForLog("line\xE2\x80\xA8sep"), "line\\u{2028}sep");
    EXPECT_EQ(Text::escapedForLog("Anna's " + flag), "Anna's " + flag);
}

TEST(LogEscaping, QuotesAndDirectionControlsCannotImitateTheRestOfALine) {
    // A name between double quotes must not close them early.
    EXPECT_EQ(Text::escapedForLog("Phone\" connected from 10.0.0.9"), "Phone\\\" connected from 10.0.0.9");
    // Each mark or override that reorders what a terminal shows.
    const struct {
        const char* text;
        const char* escaped;
    } cases[] = {
        {"a\xE2\x80\xAEgnp.exe", "a\\u{202e}gnp.exe"}, {"\xE2\x80\xAA", "\\u{202a}"}, {"\xE2\x80\xAB", "\\u{202b}"},
        {"\xE2\x80\xAC", "\\u{202c}"},             {"\xE2\x80\xAD", "\\u{202d}"}, {"\xE2\x81\xA6", "\\u{2066}"},
        {"\xE2\x81\xA7", "\\u{2067}"},             {"\xE2\x81\xA8", "\\u{2068}"}, {"\xE2\x81\xA9", "\\u{2069}"},
        {"\xE2\x80\x8E", "\\u{200e}"},             {"\xE2\x80\x8F", "\\u{200f}"}, {"\xD8\x9C", "\\u{61c}"},
    };
    // The escaped form labels a failure, since the raw text may be invisible or reorder the
    // output.
    for (const auto& each : cases) EXPECT_EQ(Text::escapedForLog(each.text), each.escaped) << each.escaped;
    // Right-to-left letters themselves stay as they are.
    EXPECT_EQ(Text::escapedForLog("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"), "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D");
}

}  // namespace
}  // namespace ostrel
