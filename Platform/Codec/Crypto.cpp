/*
 * Wraps libsodium's key agreement, authenticated encryption, hashing, random bytes and Base64
 * behind fixed-size arrays and spans. Functions make sure the library is initialised before they
 * call it, directly or through the function they build on. The allocating AEAD forms size a buffer
 * and leave the work to the in-place forms. Bad lengths, failed tags and malformed text come back
 * as false or nothing, while a failed initialisation throws.
 */
#include "Platform/Codec/Crypto.hpp"

#include <sodium.h>

#include <stdexcept>

namespace platform::crypto {
namespace {

// sodium_init is idempotent and thread-safe; a static makes it run once before
// the first primitive.
void ensureReady() {
    // If the lambda throws, the static stays unset and the next call tries again. sodium_init
    // returns 1 when it has already run, so only a negative result counts as failure.
    static const bool ready = [] {
        if (sodium_init() < 0) throw std::runtime_error("crypto library failed to initialise");
        return true;
    }();
    (void)ready;
}

int variantOf(Base64 alphabet) {
    return alphabet == Base64::standard ? sodium_base64_VARIANT_ORIGINAL : sodium_base64_VARIANT_URLSAFE_NO_PADDING;
}

}  // namespace

Key32 x25519GenerateKey() {
    ensureReady();
    Key32 key{};
    // Random bytes will do as they are: the scalar multiplication clamps the bits X25519 fixes, so
    // the stored key is the unclamped form.
    randombytes_buf(key.data(), key.size());
    return key;
}

Key32 x25519PublicKey(const Key32& privateKey) {
    ensureReady();
    Key32 out{};
    crypto_scalarmult_base(out.data(), privateKey.data());
    return out;
}

std::optional<Key32> x25519(const Key32& privateKey, ByteView publicKey) {
    ensureReady();
    // The library reads 32 bytes through a bare pointer, so the length has to be checked first.
    if (publicKey.size() != keyLength) return std::nullopt;
    Key32 out{};
    // Fails (non-zero) when the result is all zeros.
    if (crypto_scalarmult(out.data(), privateKey.data(), publicKey.data()) != 0) return std::nullopt;
    return out;
}

X25519KeyPair X25519KeyPair::fromPrivate(const Key32& privateKey) {
    return X25519KeyPair{privateKey, x25519PublicKey(privateKey)};
}

X25519KeyPair X25519KeyPair::generate() { return fromPrivate(x25519GenerateKey()); }

// The caller must bring a nonce not yet used with this key; nothing here keeps track of them.
bool aeadSealInto(std::span<std::uint8_t> out, const Key32& key, const Nonce& nonce, ByteView associatedData,
                  ByteView plaintext) {
    ensureReady();
    // The size must match exactly: 100 bytes of plaintext need a span of 116, and a larger one is
    // refused too. That is why `written` can be ignored.
    if (out.size() != plaintext.size() + tagLength) return false;
    unsigned long long written = 0;
    return crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &written, plaintext.data(), plaintext.size(),
                                                     associatedData.data(), associatedData.size(), nullptr,
                                                     nonce.data(), key.data()) == 0;
}

bool aeadOpenInto(std::span<std::uint8_t> out, const Key32& key, const Nonce& nonce, ByteView associatedData,
                  ByteView sealed) {
    ensureReady();
    // The first test also protects the subtraction, which would wrap around for a 10-byte input.
    if (sealed.size() < tagLength || out.size() != sealed.size() - tagLength) return false;
    unsigned long long written = 0;
    return crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), &written, nullptr, sealed.data(), sealed.size(),
                                                     associatedData.data(), associatedData.size(), nonce.data(),
                                                     key.data()) == 0;
}

Bytes aeadSeal(const Key32& key, const Nonce& nonce, ByteView associatedData, ByteView plaintext) {
    Bytes out(plaintext.size() + tagLength);
    aeadSealInto(out, key, nonce, associatedData, plaintext);
    return out;
}

std::optional<Bytes> aeadOpen(const Key32& key, const Nonce& nonce, ByteView associatedData, ByteView sealed) {
    // Tested before aeadOpenInto because the buffer is sized first. An input of just the 16-byte
    // tag can open to an empty Bytes, which is not the same as nothing.
    if (sealed.size() < tagLength) return std::nullopt;
    Bytes out(sealed.size() - tagLength);
    if (!aeadOpenInto(out, key, nonce, associatedData, sealed)) return std::nullopt;
    return out;
}

Digest sha256(ByteView data) {
    ensureReady();
    Digest out{};
    crypto_hash_sha256(out.data(), data.data(), data.size());
    return out;
}

Digest hmacSha256(ByteView key, ByteView data) {
    ensureReady();
    crypto_auth_hmacsha256_state state;
    static const std::uint8_t none = 0;  // empty spans may carry a null pointer
    // The init, update and final calls accept a key of any length, where libsodium's one-shot call
    // expects 32 bytes.
    crypto_auth_hmacsha256_init(&state, key.empty() ? &none : key.data(), key.size());
    crypto_auth_hmacsha256_update(&state, data.empty() ? &none : data.data(), data.size());
    Digest out{};
    crypto_auth_hmacsha256_final(&state, out.data());
    // The state is derived from the key; unlike a plain memset, this wipe is not optimised away.
    sodium_memzero(&state, sizeof state);
    return out;
}

void randomFill(std::span<std::uint8_t> out) {
    ensureReady();
    if (out.empty()) return;  // an empty span may carry a null pointer
    randombytes_buf(out.data(), out.size());
}

Bytes randomBytes(std::size_t count) {
    Bytes out(count);
    randomFill(out);
    return out;
}

bool equalConstantTime(ByteView a, ByteView b) {
    ensureReady();
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string base64Encode(ByteView data, Base64 alphabet) {
    ensureReady();
    const int variant = variantOf(alphabet);
    // The library's length counts the terminating zero: 3 bytes of data give 4 characters and a
    // length of 5.
    std::string out(sodium_base64_encoded_len(data.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), data.data(), data.size(), variant);
    out.resize(out.size() - 1);  // drop the terminating zero
    return out;
}

std::optional<Bytes> base64Decode(std::string_view text, Base64 alphabet) {
    ensureReady();
    // An upper bound, cut to size below. The extra 3 covers an unpadded last group: 6 characters
    // get 6 bytes of room and decode to 4.
    Bytes out(text.size() / 4 * 3 + 3);
    std::size_t written = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &written, &end,
                          variantOf(alphabet)) != 0) {
        return std::nullopt;
    }
    // Given an end pointer, the library succeeds even when it stops early at a foreign character,
    // so text such as "QUJD!" is refused here.
    if (end != text.data() + text.size()) return std::nullopt;
    out.resize(written);
    return out;
}

}  // namespace platform::crypto
