/*
 * Translates between bytes and URL-safe base64; decoding first rewrites the text to the padded
 * standard alphabet.
 */
#include "Ostrel/Pairing/Base64URL.hpp"

#include "Platform/Codec/Crypto.hpp"

namespace ostrel::Base64URL {

std::string encode(ByteView data) {
    return platform::crypto::base64Encode(data, platform::crypto::Base64::urlSafeNoPadding);
}

std::optional<Bytes> decode(std::string_view text) {
    std::string standard(text);
    for (char& c : standard) {
        if (c == '-') c = '+';
        if (c == '_') c = '/';
    }
    // One character left over holds 6 bits, less than a byte. Otherwise 22 characters gain two "="
    // and 43 gain one.
    if (standard.size() % 4 == 1) return std::nullopt;
    while (standard.size() % 4 != 0) standard += '=';
    return platform::crypto::base64Decode(standard, platform::crypto::Base64::standard);
}

}  // namespace ostrel::Base64URL
