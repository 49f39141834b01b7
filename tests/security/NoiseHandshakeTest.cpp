/*
 * Runs both sides of the Noise IK handshake against each other in memory and checks the keys they
 * reach and the error code of each refusal. The initiator writes message 1, the responder reads it
 * and writes message 2, and the initiator reads that; each side then holds a send key, a receive
 * key and the handshake hash. The objects move forward only, and a step that throws ends them, so
 * the tests take a new one for each further attempt. The last tests look at the symmetric state
 * beneath both roles.
 */
#include "Ostrel/Security/ChannelSecurity.hpp"
#include "Ostrel/Security/NoiseIK.hpp"
#include "Ostrel/Security/NoisePrimitives.hpp"
#include "Ostrel/Security/SecureReceiver.hpp"
#include "Ostrel/Security/SecureSender.hpp"
#include "tests/support/Hex.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace ostrel {
namespace {

namespace crypto = platform::crypto;
using crypto::X25519KeyPair;
using tessary_test::bytesOf;

using Code = NoiseError::Code;

// Runs `call` and gives the code it threw; fails the test when it does not throw.
std::optional<Code> thrown(const std::function<void()>& call) {
    // Only NoiseError is caught; another exception type leaves this function and fails the test by
    // itself.
    try {
        call();
    } catch (const NoiseError& error) {
        return error.code();
    }
    // ADD_FAILURE is used because FAIL returns without a value, which a function with a result
    // does not allow. The empty optional then fails the caller's comparison too.
    ADD_FAILURE() << "no NoiseError thrown";
    return std::nullopt;
}

// Holds the long-term keys of both sides. Each call to initiator() or responder() starts a
// separate handshake with these same keys, so a test can repeat a step from the beginning.
struct Parties {
    X25519KeyPair host = X25519KeyPair::generate();
    X25519KeyPair client = X25519KeyPair::generate();
    ByteView prologue = ChannelSecurity::prologue;

    // The initiator has to know the host's public key beforehand; the responder is given no client
    // key and learns it from message 1.
    NoiseIK::Initiator initiator() const { return NoiseIK::Initiator(client, host.publicKey, prologue); }
    NoiseIK::Responder responder() const { return NoiseIK::Responder(host, prologue); }
};

TEST(NoiseIK, BothSidesEndWithMatchingKeysThatDriveTheTransport) {
    Parties parties;
    auto initiator = parties.initiator();
    auto responder = parties.responder();

    const Bytes hello = bytesOf("client hello");
    const Bytes message1 = initiator.writeMessage1(hello);
    // The payload adds exactly its own length; everything else in the message has a fixed size.
    EXPECT_EQ(message1.size(), NoiseIK::minimumMessage1Length + hello.size());
    const auto [payload1, clientKey] = responder.readMessage1(message1);
    EXPECT_EQ(payload1, hello);
    EXPECT_EQ(clientKey, parties.client.publicKey);
    EXPECT_EQ(responder.remoteStatic(), parties.client.publicKey);

    const Bytes reply = bytesOf("server hello");
    const auto [message2, hostKeys] = responder.writeMessage2(reply);
    EXPECT_EQ(message2.size(), NoiseIK::minimumMessage2Length + reply.size());
    const auto [payload2, clientKeys] = initiator.readMessage2(message2);
    EXPECT_EQ(payload2, reply);

    // The keys match crosswise: what one side sends with, the other receives with. Each direction
    // has a key of its own, so the two must also differ.
    EXPECT_EQ(clientKeys.send, hostKeys.receive);
    EXPECT_EQ(clientKeys.receive, hostKeys.send);
    EXPECT_NE(clientKeys.send, clientKeys.receive);
    EXPECT_EQ(clientKeys.handshakeHash, hostKeys.handshakeHash);

    // Drives the real sender and receiver with the keys, in both directions, so swapped roles
    // would show up here as well.
    SecureSender clientSender(clientKeys.send);
    SecureReceiver hostReceiver(hostKeys.receive);
    EXPECT_EQ(hostReceiver.open(*clientSender.seal(bytesOf("input"))), bytesOf("input"));
    SecureSender hostSender(hostKeys.send);
    SecureReceiver clientReceiver(clientKeys.receive);
    EXPECT_EQ(clientReceiver.open(*hostSender.seal(bytesOf("video"))), bytesOf("video"));
}

TEST(NoiseIK, MessageOneOfMinimumLengthAndBelow) {
    Parties parties;
    auto initiator = parties.initiator();
    const Bytes message1 = initiator.writeMessage1({});
    // 32 bytes of ephemeral key, 48 for the encrypted static key with its tag, and 16 for the tag
    // of the empty payload.
    ASSERT_EQ(message1.size(), 96u);

    auto responder = parties.responder();
    EXPECT_EQ(responder.readMessage1(message1).payload, Bytes{});

    auto shortReader = parties.responder();
    const Bytes short95(message1.begin(), message1.end() - 1);
    EXPECT_EQ(thrown([&] { shortReader.readMessage1(short95); }), Code::malformedMessage);

    auto initiator2 = parties.initiator();
    // Message 1 has to be written first, or the read below would be refused for its order and not
    // its length.
    initiator2.writeMessage1({});
    // One byte less than the minimum of 48, a 32-byte ephemeral key and a 16-byte tag.
    EXPECT_EQ(thrown([&] { initiator2.readMessage2(Bytes(47, 1)); }), Code::malformedMessage);
}

TEST(NoiseIK, RefusesTheWrongHostAndTheWrongPrologue) {
    Parties parties;
    const X25519KeyPair otherHost = X25519KeyPair::generate();
    NoiseIK::Initiator misdirected(parties.client, otherHost.publicKey, parties.prologue);
    auto responder = parties.responder();
    // The message was encrypted toward another host's key, so this responder derives a different
    // secret and the first decryption fails.
    EXPECT_EQ(thrown([&] { responder.readMessage1(misdirected.writeMessage1({})); }), Code::authenticationFailed);

    const Bytes otherPrologue = bytesOf("Tessary/v9.9");
    // The prologue is never sent. Each side hashes its own copy, and a difference shows only when
    // the first tag does not verify.
    NoiseIK::Initiator wrongPrologue(parties.client, parties.host.publicKey, otherPrologue);
    auto responder2 = parties.responder();
    EXPECT_EQ(thrown([&] { responder2.readMessage1(wrongPrologue.writeMessage1({})); }),
              Code::authenticationFailed);
}

TEST(NoiseIK, TamperedMessagesAreRefused) {
    Parties parties;
    auto initiator = parties.initiator();
    const Bytes message1 = initiator.writeMessage1(bytesOf("payload"));
    // Bytes 32 to 79 are the encrypted static key and its tag, so 33 and 79 damage that part; 80
    // is the first payload byte and the last offset is the end of the payload's tag. The cast
    // gives the list a single element type, which the loop needs.
    for (std::size_t offset : {33u, 79u, 80u, static_cast<unsigned>(message1.size() - 1)}) {
        Bytes changed = message1;
        changed[offset] ^= 1;
        // A new responder for each offset, since one that has failed answers outOfOrder and would
        // hide the code under test.
        auto responder = parties.responder();
        EXPECT_EQ(thrown([&] { responder.readMessage1(changed); }), Code::authenticationFailed) << offset;
    }

    auto responder = parties.responder();
    responder.readMessage1(message1);
    Bytes message2 = responder.writeMessage2(bytesOf("reply")).message;
    // Damages the tag of the payload in message 2.
    message2.back() ^= 1;
    EXPECT_EQ(thrown([&] { initiator.readMessage2(message2); }), Code::authenticationFailed);
}

TEST(NoiseIK, LowOrderKeysAreInvalid) {
    Parties parties;
    auto initiator = parties.initiator();
    Bytes message1 = initiator.writeMessage1({});
    std::fill(message1.begin(), message1.begin() + 32, 0);  // an all-zero ephemeral key
    auto responder = parties.responder();
    // The code is invalidKey and not authenticationFailed, so the key exchange is checked before
    // anything is decrypted with its result.
    EXPECT_EQ(thrown([&] { responder.readMessage1(message1); }), Code::invalidKey);

    // Construction accepts this key; the refusal comes when message 1 first needs a shared secret.
    NoiseIK::Initiator towardZero(parties.client, crypto::Key32{}, parties.prologue);
    EXPECT_EQ(thrown([&] { towardZero.writeMessage1({}); }), Code::invalidKey);

    // A public key of the wrong length gets the same code as an unusable one.
    EXPECT_EQ(thrown([&] { NoisePrimitives::dh(parties.client.privateKey, Bytes(31, 9)); }), Code::invalidKey);
}

TEST(NoiseIK, CallsOutOfOrderAreRefused) {
    Parties parties;
    {
        auto responder = parties.responder();
        EXPECT_EQ(thrown([&] { responder.writeMessage2({}); }), Code::outOfOrder);
    }
    {
        auto initiator = parties.initiator();
        // 64 bytes is above the minimum for message 2, so only the missing first step can be the
        // reason.
        EXPECT_EQ(thrown([&] { initiator.readMessage2(Bytes(64, 1)); }), Code::outOfOrder);
    }
    auto initiator = parties.initiator();
    const Bytes message1 = initiator.writeMessage1({});
    // Writing again would reuse the handshake state, so a second message 1 needs a new initiator.
    EXPECT_EQ(thrown([&] { initiator.writeMessage1({}); }), Code::outOfOrder);

    auto responder = parties.responder();
    responder.readMessage1(message1);
    EXPECT_EQ(thrown([&] { responder.readMessage1(message1); }), Code::outOfOrder);
    const Bytes message2 = responder.writeMessage2({}).message;
    EXPECT_EQ(thrown([&] { responder.writeMessage2({}); }), Code::outOfOrder);
    EXPECT_EQ(thrown([&] { responder.readMessage1(message1); }), Code::outOfOrder) << "a finished responder";
}

// A step that threw has already mixed part of the message into the state; going
// on from there must not be possible, even with a message that would be valid.
TEST(NoiseIK, AFailedStepRefusesEveryLaterCall) {
    Parties parties;
    auto initiator = parties.initiator();
    const Bytes message1 = initiator.writeMessage1(bytesOf("hello"));

    auto responder = parties.responder();
    Bytes forged = message1;
    forged.back() ^= 1;  // fails at the payload, after the static key was taken
    EXPECT_EQ(thrown([&] { responder.readMessage1(forged); }), Code::authenticationFailed);
    // The client's key had been decrypted by then, but it is not handed out until the whole
    // message has verified.
    EXPECT_FALSE(responder.remoteStatic());
    EXPECT_EQ(thrown([&] { responder.readMessage1(message1); }), Code::outOfOrder);
    EXPECT_EQ(thrown([&] { responder.writeMessage2({}); }), Code::outOfOrder);

    // The first responder is finished for good, so a fresh one has to produce the valid reply.
    auto good = parties.responder();
    good.readMessage1(message1);
    Bytes message2 = good.writeMessage2(bytesOf("reply")).message;
    Bytes broken = message2;
    broken.back() ^= 1;
    // The initiator follows the same rule: after the broken reply even the genuine one is refused.
    EXPECT_EQ(thrown([&] { initiator.readMessage2(broken); }), Code::authenticationFailed);
    EXPECT_EQ(thrown([&] { initiator.readMessage2(message2); }), Code::outOfOrder);
}

TEST(NoiseSymmetricState, InitialHashFromTheProtocolName) {
    const Bytes prologue = bytesOf("p");
    auto nameBytes = [](std::string_view name) { return Bytes(name.begin(), name.end()); };
    auto joined = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };

    // Exactly 32 bytes: the name itself.
    ASSERT_EQ(NoiseIK::protocolName.size(), 32u);
    // With a name of hash size, the chaining key is the name itself, and the hash is SHA-256 over
    // the name followed by the prologue.
    const NoiseSymmetricState exact(NoiseIK::protocolName, prologue);
    const Bytes name = nameBytes(NoiseIK::protocolName);
    EXPECT_EQ(Bytes(exact.chainingKey().begin(), exact.chainingKey().end()), name);
    const auto expectedHash = crypto::sha256(joined(name, prologue));
    EXPECT_EQ(exact.hash(), expectedHash);
    // There is no cipher key until the first mixKey.
    EXPECT_FALSE(exact.key());

    // Shorter: padded with zeros. Longer: hashed.
    const NoiseSymmetricState shorter("Noise_NN", prologue);
    Bytes padded = nameBytes("Noise_NN");
    // Eight bytes of name and 24 zeros.
    padded.resize(32, 0);
    EXPECT_EQ(Bytes(shorter.chainingKey().begin(), shorter.chainingKey().end()), padded);
    // 46 bytes, over the limit of 32. The name serves only as bytes: the algorithms it mentions
    // are not used, and the state still hashes with SHA-256.
    const std::string longName = "Noise_XXhfs_25519+Kyber1024_ChaChaPoly_BLAKE2b";
    const NoiseSymmetricState longer(longName, prologue);
    EXPECT_EQ(longer.chainingKey(), crypto::sha256(nameBytes(longName)));
}

TEST(NoiseSymmetricState, WithoutAKeyPassesDataThrough) {
    NoiseSymmetricState state(NoiseIK::protocolName, {});
    const auto before = state.hash();
    const Bytes data = bytesOf("plain");
    EXPECT_EQ(state.encryptAndHash(data), data);
    // Data passes unchanged while there is no key, but it is still mixed into the hash, so a later
    // tag covers it.
    EXPECT_NE(state.hash(), before);
    EXPECT_EQ(state.decryptAndHash(data), data);

    // From here on a key is set, and input must carry a 16-byte tag.
    state.mixKey(crypto::Key32{});
    // 15 bytes cannot hold a tag, so this is a malformed message; 16 bytes are a tag with no text,
    // which is tried and does not verify.
    EXPECT_EQ(thrown([&] { state.decryptAndHash(Bytes(15)); }), Code::malformedMessage);
    const auto hashBefore = state.hash();
    EXPECT_EQ(thrown([&] { state.decryptAndHash(Bytes(16)); }), Code::authenticationFailed);
    // A failed decryption leaves both the hash and the nonce counter as they were.
    EXPECT_EQ(state.hash(), hashBefore);
    EXPECT_EQ(state.counter(), 0u);
}

}  // namespace
}  // namespace ostrel
