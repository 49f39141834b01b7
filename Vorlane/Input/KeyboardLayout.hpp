#pragma once

// Questions about the current keyboard layout: which key types a character, and
// what the character keys print plain and with shift. Every call reads the
// layout afresh from its source, so a layout change shows in the next call.

#include "Ostrel/Input/KeyLabel.hpp"
#include "Platform/Input/Keyboard.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vorlane::KeyboardLayout {

// The Mac key codes whose labels the client is sent, in this order: the keys of
// a US keyboard row by row, then the ISO key.
inline constexpr std::array<std::uint16_t, 48> characterKeys = {
    50, 18, 19, 20, 21, 23, 22, 26, 28, 25, 29, 27, 24, 12, 13, 14, 15, 17, 16, 32, 34, 31, 35, 33,
    30, 42, 0,  1,  2,  3,  5,  4,  38, 40, 37, 41, 39, 6,  7,  8,  9,  11, 45, 46, 43, 47, 44, 10};

// The lowest key code (0 to 127) whose unmodified text equals `text`, ignoring
// case; nothing without a layout or when no key matches.
std::optional<std::uint16_t> keyCode(std::string_view text, platform::KeyboardSource& source);

// The lowest key code whose text with shift equals `text` exactly; for
// characters that only the shifted state types ("+" or "?" on a US layout).
std::optional<std::uint16_t> shiftedKeyCode(std::string_view text, platform::KeyboardSource& source);

// The label of each of `characterKeys`, in table order, plain and with shift
// (empty where the key types nothing); an empty list without a layout.
std::vector<ostrel::KeyLabel> labels(platform::KeyboardSource& source);

}  // namespace vorlane::KeyboardLayout
