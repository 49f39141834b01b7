#include "Platform/Input/KeyboardKeyCodes.hpp"

#include <array>

namespace platform {

namespace {

// Indexed by Mac virtual key code (0 to 127); 0 means no X key.
constexpr std::array<std::uint8_t, 128> makeTable() {
    std::array<std::uint8_t, 128> t{};
    // Letters and digits by position.
    t[0] = 38;   // a
    t[1] = 39;   // s
    t[2] = 40;   // d
    t[3] = 41;   // f
    t[4] = 43;   // h
    t[5] = 42;   // g
    t[6] = 52;   // z
    t[7] = 53;   // x
    t[8] = 54;   // c
    t[9] = 55;   // v
    t[10] = 94;  // the key beside left shift on ISO keyboards
    t[11] = 56;  // b
    t[12] = 24;  // q
    t[13] = 25;  // w
    t[14] = 26;  // e
    t[15] = 27;  // r
    t[16] = 29;  // y
    t[17] = 28;  // t
    t[18] = 10;  // 1
    t[19] = 11;  // 2
    t[20] = 12;  // 3
    t[21] = 13;  // 4
    t[22] = 15;  // 6
    t[23] = 14;  // 5
    t[24] = 21;  // =
    t[25] = 18;  // 9
    t[26] = 16;  // 7
    t[27] = 20;  // -
    t[28] = 17;  // 8
    t[29] = 19;  // 0
    t[30] = 35;  // ]
    t[31] = 32;  // o
    t[32] = 30;  // u
    t[33] = 34;  // [
    t[34] = 31;  // i
    t[35] = 33;  // p
    t[36] = 36;  // return
    t[37] = 46;  // l
    t[38] = 44;  // j
    t[39] = 48;  // '
    t[40] = 45;  // k
    t[41] = 47;  // ;
    t[42] = 51;  // backslash
    t[43] = 59;  // ,
    t[44] = 61;  // /
    t[45] = 57;  // n
    t[46] = 58;  // m
    t[47] = 60;  // .
    t[48] = 23;  // tab
    t[49] = 65;  // space
    t[50] = 49;  // grave
    t[51] = 22;  // delete (backspace)
    t[53] = 9;   // escape
    // Modifiers: command is the super key, option the alt key.
    t[54] = 134;  // right command
    t[55] = 133;  // command
    t[56] = 50;   // shift
    t[57] = 66;   // caps lock
    t[58] = 64;   // option
    t[59] = 37;   // control
    t[60] = 62;   // right shift
    t[61] = 108;  // right option
    t[62] = 105;  // right control
    // Keypad.
    t[65] = 91;   // .
    t[67] = 63;   // *
    t[69] = 86;   // +
    t[71] = 77;   // clear (num lock)
    t[75] = 106;  // /
    t[76] = 104;  // enter
    t[78] = 82;   // -
    t[81] = 125;  // =
    t[82] = 90;   // 0
    t[83] = 87;   // 1
    t[84] = 88;   // 2
    t[85] = 89;   // 3
    t[86] = 83;   // 4
    t[87] = 84;   // 5
    t[88] = 85;   // 6
    t[89] = 79;   // 7
    t[91] = 80;   // 8
    t[92] = 81;   // 9
    // Sound keys.
    t[72] = 123;  // volume up
    t[73] = 122;  // volume down
    t[74] = 121;  // mute
    // Function keys.
    t[122] = 67;  // F1
    t[120] = 68;  // F2
    t[99] = 69;   // F3
    t[118] = 70;  // F4
    t[96] = 71;   // F5
    t[97] = 72;   // F6
    t[98] = 73;   // F7
    t[100] = 74;  // F8
    t[101] = 75;  // F9
    t[109] = 76;  // F10
    t[103] = 95;  // F11
    t[111] = 96;  // F12
    t[105] = 191;  // F13
    t[107] = 192;  // F14
    t[113] = 193;  // F15
    t[106] = 194;  // F16
    t[64] = 195;   // F17
    t[79] = 196;   // F18
    t[80] = 197;   // F19
    t[90] = 198;   // F20
    t[110] = 135;  // menu key
    // Navigation block; help sits where insert is.
    t[114] = 118;  // help / insert
    t[115] = 110;  // home
    t[116] = 112;  // page up
    t[117] = 119;  // forward delete
    t[119] = 115;  // end
    t[121] = 117;  // page down
    t[123] = 113;  // left
    t[124] = 114;  // right
    t[125] = 116;  // down
    t[126] = 111;  // up
    return t;
}

constexpr auto table = makeTable();

}  // namespace

std::optional<std::uint8_t> xKeyCodeForMacKey(std::uint16_t macKeyCode) {
    if (macKeyCode >= table.size() || table[macKeyCode] == 0) return std::nullopt;
    return table[macKeyCode];
}

}  // namespace platform
