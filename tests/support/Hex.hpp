#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tessary_test {

// Hex text (upper or lower case, blanks ignored) to bytes; throws on anything
// else, so a mistyped vector fails loudly.
inline std::vector<std::uint8_t> fromHex(std::string_view text) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::invalid_argument("not a hex digit");
    };
    std::vector<std::uint8_t> out;
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == ':') continue;
        const int value = nibble(c);
        if (high < 0) {
            high = value;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | value));
            high = -1;
        }
    }
    if (high >= 0) throw std::invalid_argument("odd number of hex digits");
    return out;
}

inline std::string toHex(const std::vector<std::uint8_t>& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// Copies hex text into a fixed-size array (a key, a nonce); throws on a length
// mismatch.
template <typename Array>
Array arrayFromHex(std::string_view text) {
    const auto bytes = fromHex(text);
    Array out{};
    if (bytes.size() != out.size()) throw std::invalid_argument("hex text has the wrong length");
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = bytes[i];
    return out;
}

inline std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace tessary_test
