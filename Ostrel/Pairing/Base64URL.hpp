#pragma once

#include "Ostrel/Wire/Bytes.hpp"

#include <optional>
#include <string>
#include <string_view>

// URL-safe base64 as the pairing link carries keys: "-" and "_" for "+" and "/",
// no trailing "=". The reader also takes the standard alphabet and padded text.
namespace ostrel::Base64URL {

std::string encode(ByteView data);

// Nothing for characters outside both alphabets, misplaced padding, or a length
// that leaves three characters to fill.
std::optional<Bytes> decode(std::string_view text);

}  // namespace ostrel::Base64URL
