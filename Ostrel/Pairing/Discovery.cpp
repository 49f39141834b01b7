/*
 * Shortens a public key to an identifier; hashing first lets every key byte affect the digits
 * kept.
 */
#include "Ostrel/Pairing/Discovery.hpp"

#include "Ostrel/Text/Text.hpp"
#include "Platform/Codec/Crypto.hpp"

namespace ostrel::Discovery {

std::string fingerprint(ByteView publicKey) {
    const auto digest = platform::crypto::sha256(publicKey);
    return Text::lowerHex(ByteView(digest).first(8));
}

}  // namespace ostrel::Discovery
