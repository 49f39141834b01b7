#pragma once

// The cryptographic primitives the host and the protocol library use. Only this
// layer talks to the crypto library.

#include "Platform/Codec/Bytes.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform::crypto {

inline constexpr std::size_t keyLength = 32;
inline constexpr std::size_t nonceLength = 12;
inline constexpr std::size_t tagLength = 16;

using Key32 = std::array<std::uint8_t, keyLength>;
using Nonce = std::array<std::uint8_t, nonceLength>;
using Digest = std::array<std::uint8_t, 32>;

// X25519: a fresh random private key, the public key of a private key, and the
// shared secret. The agreement refuses a public key that is not 32 bytes and an
// all-zero result (a low-order point).
Key32 x25519GenerateKey();
Key32 x25519PublicKey(const Key32& privateKey);
std::optional<Key32> x25519(const Key32& privateKey, ByteView publicKey);

// A private key with its public key, computed once: handshakes reuse the host's
// static key, so its public half should not be derived again each time.
struct X25519KeyPair {
    Key32 privateKey{};
    Key32 publicKey{};

    static X25519KeyPair fromPrivate(const Key32& privateKey);
    static X25519KeyPair generate();
};

// ChaCha20-Poly1305 (IETF, 96-bit nonce). The sealed form is the ciphertext
// followed by the 16-byte tag.
Bytes aeadSeal(const Key32& key, const Nonce& nonce, ByteView associatedData, ByteView plaintext);
std::optional<Bytes> aeadOpen(const Key32& key, const Nonce& nonce, ByteView associatedData, ByteView sealed);

// In-place forms for hot paths: `out` must hold plaintext.size() + tagLength bytes
// (seal) or sealed.size() - tagLength bytes (open). They return false on failure.
bool aeadSealInto(std::span<std::uint8_t> out, const Key32& key, const Nonce& nonce, ByteView associatedData,
                  ByteView plaintext);
bool aeadOpenInto(std::span<std::uint8_t> out, const Key32& key, const Nonce& nonce, ByteView associatedData,
                  ByteView sealed);

Digest sha256(ByteView data);
Digest hmacSha256(ByteView key, ByteView data);

void randomFill(std::span<std::uint8_t> out);
Bytes randomBytes(std::size_t count);

// Compares in constant time; false when the lengths differ.
bool equalConstantTime(ByteView a, ByteView b);

enum class Base64 {
    standard,          // '+', '/', padded with '='
    urlSafeNoPadding,  // '-', '_', no trailing '='
};

std::string base64Encode(ByteView data, Base64 alphabet = Base64::standard);
// Strict: characters of another alphabet, bad padding or stray bytes give nothing.
std::optional<Bytes> base64Decode(std::string_view text, Base64 alphabet = Base64::standard);

}  // namespace platform::crypto
