#pragma once

// Reading and writing the numeric address texts of the reachability records.
// Every reader is strict, so that the bytes one check sees are the bytes every
// later use sees: an address that a resolver could read another way (octal
// fields, signs, empty fields) is no address here.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::AddressText {

using V4 = std::array<std::uint8_t, 4>;
using V6 = std::array<std::uint8_t, 16>;

// Exactly four fields joined by "."; each field decimal, 0 to 255, of one to
// three digits and without a leading zero ("0" itself is fine).
std::optional<V4> parseIPv4(std::string_view text);

// One to eight groups of one to four hexadecimal digits joined by ":", with at
// most one "::" standing for a run of zero groups, and optionally a strict
// dotted quad in place of the last two groups. No zone, no brackets.
std::optional<V6> parseIPv6(std::string_view text);

// The four bytes in decimal joined by ".".
std::string ipv4(const V4& bytes);

// Eight groups in lower-case hexadecimal without leading zeros, joined by ":",
// zero runs written out (2001:db8:0:0:0:0:0:1).
std::string ipv6Uncompressed(const V6& bytes);

}  // namespace ostrel::AddressText
