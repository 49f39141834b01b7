#include "Ostrel/Input/HardwareKeys.hpp"

#include <array>
#include <initializer_list>
#include <unordered_map>
#include <utility>

namespace ostrel::HardwareKeys {
namespace {

using Table = std::unordered_map<int, std::uint16_t>;

void addRun(Table& table, int firstUsage, std::initializer_list<std::uint16_t> codes) {
    int usage = firstUsage;
    for (const auto code : codes) table.emplace(usage++, code);
}

Table makeTable() {
    Table t;
    // Letters a to z.
    addRun(t, 4, {0, 11, 8, 2, 14, 3, 5, 4, 34, 38, 40, 37, 46, 45, 31, 35, 12, 15, 1, 17, 32, 9, 13, 7, 16, 6});
    // Digits 1 to 9, then 0.
    addRun(t, 30, {18, 19, 20, 21, 23, 22, 26, 28, 25, 29});
    // Return, escape, delete, tab, space and punctuation; 49 and 50 are the two
    // backslash positions of ANSI and ISO keyboards.
    addRun(t, 40, {36, 53, 51, 48, 49, 27, 24, 33, 30, 42, 42, 41, 39, 50, 43, 47, 44, 57});
    // F1 to F12.
    addRun(t, 58, {122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111});
    // Print screen, scroll lock, pause (as F13 to F15), insert (as help), the
    // navigation block and the arrows.
    addRun(t, 70, {105, 107, 113, 114, 115, 116, 117, 119, 121, 124, 123, 125, 126});
    // Keypad.
    addRun(t, 83, {71, 75, 67, 78, 69, 76, 83, 84, 85, 86, 87, 88, 89, 91, 92, 82, 65});
    t.emplace(103, 81);
    // The key beside left shift on ISO keyboards, and the application menu key.
    t.emplace(100, 10);
    t.emplace(101, 110);
    // F13 to F20.
    addRun(t, 104, {105, 107, 113, 106, 64, 79, 80, 90});
    // Left control, shift, option, command; right control, shift, option, command.
    addRun(t, 224, {59, 56, 58, 55, 62, 60, 61, 54});
    return t;
}

}  // namespace

std::optional<std::uint16_t> macKeyCode(int hidUsage) {
    static const Table table = makeTable();
    const auto found = table.find(hidUsage);
    if (found == table.end()) return std::nullopt;
    return found->second;
}

bool isModifier(int hidUsage) { return hidUsage == 57 || (hidUsage >= 224 && hidUsage <= 231); }

}  // namespace ostrel::HardwareKeys
