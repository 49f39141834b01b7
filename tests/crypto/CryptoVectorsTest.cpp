// Published vectors through our crypto layer: if the layer wires a primitive up
// wrongly (argument order, nonce or tag placement, key handling), these fail.
#include "Platform/Codec/Crypto.hpp"
#include "tests/support/Hex.hpp"

#include <gtest/gtest.h>

#include <string>

namespace platform::crypto {
namespace {

using tessary_test::arrayFromHex;
using tessary_test::bytesOf;
using tessary_test::fromHex;

// Copies a fixed-size key into Bytes so that it can be compared with what fromHex returns.
Bytes toBytes(const Key32& key) { return Bytes(key.begin(), key.end()); }

// RFC 8439, 2.8.2.
TEST(ChaCha20Poly1305, SealsAndOpensTheRfc8439Vector) {
    const auto key = arrayFromHex<Key32>("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    const auto nonce = arrayFromHex<Nonce>("070000004041424344454647");
    const Bytes aad = fromHex("50515253c0c1c2c3c4c5c6c7");
    const Bytes plaintext = bytesOf(
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen "
        "would be it.");
    // The ciphertext is as long as the plaintext, 114 bytes, and the 16-byte tag on the last row
    // follows it, 130 bytes in total. A layer that put the tag first would fail here.
    const Bytes expected = fromHex(
        "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b"
        "1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
        "3ff4def08e4b7a9de576d26586cec64b6116"
        "1ae10b594f09e26a7e902ecbd0600691");

    EXPECT_EQ(aeadSeal(key, nonce, aad, plaintext), expected);
    EXPECT_EQ(aeadOpen(key, nonce, aad, expected), plaintext);

    // The Into forms write to the caller's buffer, which must have the exact result size: 130
    // bytes for sealing and 114 for opening.
    Bytes inPlace(expected.size());
    ASSERT_TRUE(aeadSealInto(inPlace, key, nonce, aad, plaintext));
    EXPECT_EQ(inPlace, expected);
    Bytes opened(plaintext.size());
    ASSERT_TRUE(aeadOpenInto(opened, key, nonce, aad, expected));
    EXPECT_EQ(opened, plaintext);
}

TEST(ChaCha20Poly1305, RefusesAnyChangeAndWrongSizes) {
    const auto key = arrayFromHex<Key32>("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    const auto nonce = arrayFromHex<Nonce>("070000004041424344454647");
    const Bytes aad{1, 2, 3};
    const Bytes sealed = aeadSeal(key, nonce, aad, bytesOf("some packet"));

    // Flips the lowest bit of one byte at a time over all 27 positions, 11 of ciphertext and 16 of
    // tag, so a change in either part has to be noticed.
    for (std::size_t i = 0; i < sealed.size(); ++i) {
        Bytes changed = sealed;
        changed[i] ^= 0x01;
        EXPECT_FALSE(aeadOpen(key, nonce, aad, changed)) << "byte " << i;
    }
    // The associated data is not part of the sealed bytes, but the tag covers it, so opening with
    // other data must fail.
    EXPECT_FALSE(aeadOpen(key, nonce, Bytes{1, 2, 4}, sealed));
    // One byte shorter than a tag, so there is nothing that could be checked.
    EXPECT_FALSE(aeadOpen(key, nonce, aad, Bytes(15)));

    // A buffer of 27 bytes is wrong for both calls: opening yields 11 bytes, and sealing "x" needs
    // 1 + 16 = 17.
    Bytes wrongSize(sealed.size());
    EXPECT_FALSE(aeadOpenInto(wrongSize, key, nonce, aad, sealed));
    EXPECT_FALSE(aeadSealInto(wrongSize, key, nonce, aad, bytesOf("x")));
}

// RFC 7748, 6.1.
TEST(X25519, AgreesOnTheRfc7748Secret) {
    const auto alice = arrayFromHex<Key32>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    const auto bob = arrayFromHex<Key32>("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    const Bytes alicePublic = fromHex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    const Bytes bobPublic = fromHex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    const Bytes shared = fromHex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");

    EXPECT_EQ(toBytes(x25519PublicKey(alice)), alicePublic);
    EXPECT_EQ(toBytes(X25519KeyPair::fromPrivate(bob).publicKey), bobPublic);
    // An empty result would make the dereference on the next line undefined, so the test stops
    // here if the exchange is refused.
    ASSERT_TRUE(x25519(alice, bobPublic));
    EXPECT_EQ(toBytes(*x25519(alice, bobPublic)), shared);
    // The same secret from the other side: Bob's private key with Alice's public key.
    EXPECT_EQ(toBytes(*x25519(bob, alicePublic)), shared);
}

// RFC 7748, 5.2: one scalar multiplication, then the iterated form.
TEST(X25519, MatchesTheRfc7748ScalarVectors) {
    const auto scalar = arrayFromHex<Key32>("4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d");
    const Bytes u = fromHex("e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493");
    EXPECT_EQ(toBytes(*x25519(scalar, u)),
              fromHex("95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"));

    // The iteration starts with scalar and point both set to the base point 9, stored with the low
    // byte first.
    Key32 k{};
    k[0] = 9;
    Key32 previous = k;
    for (int i = 1; i <= 1000; ++i) {
        // The result becomes the next scalar and the old scalar becomes the next point. previous
        // must take k before k is overwritten, or both inputs would be equal in every round.
        const Key32 next = *x25519(k, previous);
        previous = k;
        k = next;
        if (i == 1) {
            EXPECT_EQ(toBytes(k), fromHex("422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079"));
        }
    }
    // The chain feeds each result into later rounds, so a rare arithmetic error anywhere in the
    // 1000 steps changes this value.
    EXPECT_EQ(toBytes(k), fromHex("684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51"));
}

TEST(X25519, RefusesLowOrderPointsAndWrongLengths) {
    // A random key will do, because X25519 scalars are clamped to a multiple of 8 and these points
    // then give an all-zero result for any key.
    const Key32 privateKey = x25519GenerateKey();
    // With such a public key the shared secret would not depend on the private key at all, so
    // x25519 must return no value instead of zeros.
    const Bytes lowOrder[] = {
        Bytes(32, 0),                                                                  // zero
        fromHex("0100000000000000000000000000000000000000000000000000000000000000"),  // one
        fromHex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"),  // order 8
        fromHex("5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157"),  // order 8
    };
    for (const auto& key : lowOrder) EXPECT_FALSE(x25519(privateKey, key)) << tessary_test::toHex(key);
    // One byte short and one byte long: a public key must be exactly 32 bytes, and is neither
    // padded nor cut.
    EXPECT_FALSE(x25519(privateKey, Bytes(31, 7)));
    EXPECT_FALSE(x25519(privateKey, Bytes(33, 7)));
}

// RFC 4231 test cases 1, 2, 3, 4 and 6 (a key longer than the block).
TEST(HmacSha256, MatchesRfc4231) {
    struct Case {
        Bytes key;
        Bytes data;
        const char* mac;
    };
    // The key of test case 4 is the bytes 1 to 25 in order.
    Bytes key4;
    for (std::uint8_t b = 1; b <= 25; ++b) key4.push_back(b);
    // The 131-byte key exceeds the 64-byte block of SHA-256, so HMAC hashes it first; the shorter
    // keys are padded with zeros instead.
    const Case cases[] = {
        {Bytes(20, 0x0b), bytesOf("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {bytesOf("Jefe"), bytesOf("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {Bytes(20, 0xaa), Bytes(50, 0xdd), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {key4, Bytes(50, 0xcd), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {Bytes(131, 0xaa), bytesOf("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    for (const auto& c : cases) {
        const Digest mac = hmacSha256(c.key, c.data);
        EXPECT_EQ(Bytes(mac.begin(), mac.end()), fromHex(c.mac)) << c.mac;
    }
}

TEST(Sha256, HashesKnownInputs) {
    // Empty input is valid and has a fixed digest of its own.
    const Digest empty = sha256({});
    EXPECT_EQ(Bytes(empty.begin(), empty.end()),
              fromHex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    const Digest abc = sha256(bytesOf("abc"));
    EXPECT_EQ(Bytes(abc.begin(), abc.end()),
              fromHex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

TEST(Base64, BothAlphabetsRoundTripAndRejectTheOther) {
    // The first three bytes split into the six-bit values 62, 63, 62, 63, the only two on which
    // the alphabets differ, hence "+/+/" against "-_-_". The two bytes left over give "ABA" and
    // call for one padding character.
    const Bytes data{0xfb, 0xff, 0xbf, 0x00, 0x10};
    EXPECT_EQ(base64Encode(data), "+/+/ABA=");
    EXPECT_EQ(base64Encode(data, Base64::urlSafeNoPadding), "-_-_ABA");
    EXPECT_EQ(base64Decode("+/+/ABA="), data);
    EXPECT_EQ(base64Decode("-_-_ABA", Base64::urlSafeNoPadding), data);
    // Empty text decodes to a present but empty result, which is not the same as a refusal.
    EXPECT_EQ(base64Decode(""), Bytes{});

    EXPECT_FALSE(base64Decode("-_-_ABA="));                            // url alphabet in standard text
    EXPECT_FALSE(base64Decode("+/+/ABA", Base64::urlSafeNoPadding));  // standard alphabet in url text
    EXPECT_FALSE(base64Decode("+/+/ABA"));                             // missing padding
    EXPECT_FALSE(base64Decode("+/+/ABA=x"));                           // trailing byte
}

TEST(Random, FillsFreshBytes) {
    EXPECT_EQ(randomBytes(0).size(), 0u);
    // Two draws of 32 bytes agree by chance once in 2^256, so equal values mean that the generator
    // repeats itself.
    EXPECT_NE(randomBytes(32), randomBytes(32));
    EXPECT_NE(x25519GenerateKey(), x25519GenerateKey());
}

}  // namespace
}  // namespace platform::crypto
