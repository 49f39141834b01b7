#include "Ostrel/Pairing/Discovery.hpp"

#include "Platform/Crypto.hpp"

namespace ostrel::Discovery {

std::string fingerprint(ByteView publicKey) {
    static constexpr char digits[] = "0123456789abcdef";
    const auto digest = platform::crypto::sha256(publicKey);
    std::string out;
    out.reserve(16);
    for (std::size_t i = 0; i < 8; ++i) {
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 0x0F];
    }
    return out;
}

}  // namespace ostrel::Discovery
