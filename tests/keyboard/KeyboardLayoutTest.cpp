#include "Vorlane/Input/KeyboardLayout.hpp"

#include "Platform/Input/Keyboard.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using vorlane::KeyboardLayout::keyCode;
using vorlane::KeyboardLayout::shiftedKeyCode;

platform::FixedKeyboardSource layout(const std::string& name) {
    auto keymap = platform::Keymap::fromNames(name);
    EXPECT_NE(keymap, nullptr) << "layout " << name << " does not compile";
    return platform::FixedKeyboardSource(keymap);
}

struct KeyCase {
    const char* layout;
    const char* text;
    std::optional<std::uint16_t> plain;
    std::optional<std::uint16_t> shifted;
};

class KeyCodeLookup : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyCodeLookup, FindsTheKeyThatTypesTheCharacter) {
    const auto& c = GetParam();
    auto source = layout(c.layout);
    EXPECT_EQ(keyCode(c.text, source), c.plain) << c.layout << " " << c.text;
    EXPECT_EQ(shiftedKeyCode(c.text, source), c.shifted) << c.layout << " " << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    UsAndFrench, KeyCodeLookup,
    ::testing::Values(
        // The plain search ignores case; the shifted one does not.
        KeyCase{"us", "a", 0, std::nullopt}, KeyCase{"us", "A", 0, 0}, KeyCase{"us", "1", 18, std::nullopt},
        KeyCase{"us", "\xC3\xA9", std::nullopt, std::nullopt},  // é has no key on a US layout
        KeyCase{"us", "?", std::nullopt, 44}, KeyCase{"us", "!", std::nullopt, 18},
        // The keypad's plus types "+" unshifted, before the main row's shifted one.
        KeyCase{"us", "+", 69, 24},
        KeyCase{"fr", "a", 12, std::nullopt}, KeyCase{"fr", "A", 12, 12},
        // On a French layout the digits are the shifted state of the top row.
        KeyCase{"fr", "1", std::nullopt, 18}, KeyCase{"fr", "\xC3\xA9", 19, std::nullopt},
        KeyCase{"fr", "&", 18, std::nullopt}));

TEST(KeyboardLayout, NoLayoutAnswersNothing) {
    platform::FixedKeyboardSource none(nullptr);
    EXPECT_EQ(keyCode("a", none), std::nullopt);
    EXPECT_EQ(shiftedKeyCode("A", none), std::nullopt);
}

TEST(KeyboardLayout, DeadKeysTypeNothingAndAreNeverTheAnswer) {
    auto fr = platform::Keymap::fromNames("fr");
    ASSERT_NE(fr, nullptr);
    // The key right of P is the circumflex and diaeresis accent key.
    EXPECT_EQ(fr->text(33, false), "");
    EXPECT_EQ(fr->text(33, true), "");
    platform::FixedKeyboardSource source(fr);
    EXPECT_NE(keyCode("^", source), std::optional<std::uint16_t>(33));
}

TEST(KeyboardLayout, UnknownLayoutDoesNotCompile) {
    EXPECT_EQ(platform::Keymap::fromNames("no-such-layout"), nullptr);
}

TEST(KeyboardLayout, LowercasingCoversNonAsciiLetters) {
    EXPECT_EQ(platform::lowercased("\xC3\x89"), "\xC3\xA9");  // É to é
    EXPECT_EQ(platform::lowercased("Ab1"), "ab1");
    EXPECT_EQ(platform::lowercased("\xFF" "A"), "\xFF" "a");  // invalid bytes kept
}

}  // namespace

namespace {

using vorlane::KeyboardLayout::characterKeys;
using vorlane::KeyboardLayout::labels;

TEST(KeyboardLabels, UsLayoutLabelsEveryCharacterKeyInTableOrder) {
    auto us = layout("us");
    auto list = labels(us);
    ASSERT_EQ(list.size(), 48u);
    for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].keyCode, characterKeys[i]);
    EXPECT_EQ(list.front(), (ostrel::KeyLabel{50, "`", "~"}));
    EXPECT_EQ(list[1], (ostrel::KeyLabel{18, "1", "!"}));
    EXPECT_EQ(list[26], (ostrel::KeyLabel{0, "a", "A"}));
    EXPECT_EQ(list.back().keyCode, 10);
    // The ISO key beside left shift also exists on the US layout of pc105.
    EXPECT_EQ(list.back().plain, "<");
}

TEST(KeyboardLabels, FrenchLayoutShowsItsOwnKeysAndEmptyLabelsForDeadKeys) {
    auto fr = layout("fr");
    auto list = labels(fr);
    ASSERT_EQ(list.size(), 48u);
    auto label = [&](std::uint16_t code) {
        for (const auto& l : list) {
            if (l.keyCode == code) return l;
        }
        return ostrel::KeyLabel{};
    };
    EXPECT_EQ(label(12), (ostrel::KeyLabel{12, "a", "A"}));
    EXPECT_EQ(label(18), (ostrel::KeyLabel{18, "&", "1"}));
    EXPECT_EQ(label(19), (ostrel::KeyLabel{19, "\xC3\xA9", "2"}));
    EXPECT_EQ(label(33), (ostrel::KeyLabel{33, "", ""}));  // circumflex / diaeresis dead key
}

TEST(KeyboardLabels, NoLayoutGivesAnEmptyList) {
    platform::FixedKeyboardSource none(nullptr);
    EXPECT_TRUE(labels(none).empty());
}

}  // namespace
