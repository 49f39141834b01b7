#pragma once

#include "Ostrel/Wire/Bytes.hpp"

#include <stdexcept>
#include <string_view>

namespace reach_test {

// Bytes from hexadecimal text; blanks are ignored so fixtures can be grouped.
inline ostrel::Bytes hex(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::invalid_argument("not hexadecimal");
    };
    ostrel::Bytes out;
    int high = -1;
    for (char c : text) {
        if (c == ' ') continue;
        if (high < 0) {
            high = value(c);
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | value(c)));
            high = -1;
        }
    }
    if (high >= 0) throw std::invalid_argument("odd number of digits");
    return out;
}

}  // namespace reach_test
