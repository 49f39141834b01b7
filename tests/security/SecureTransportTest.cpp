/*
 * Checks that sealed packets open once and only under the right key, and that refused input leaves
 * both ends as they were. Most tests give a sender and a receiver the same key, pass bodies
 * straight from one to the other, and read the sender's counter and the receiver's window after
 * each step. Counters start at 0 and rise with every seal, so the expected numbers depend on the
 * order of the seal calls in a test.
 */
#include "Ostrel/Security/NoisePrimitives.hpp"
#include "Ostrel/Security/SecureReceiver.hpp"
#include "Ostrel/Security/SecureSender.hpp"
#include "Ostrel/Wire/ByteReader.hpp"
#include "Ostrel/Wire/Envelope.hpp"
#include "Ostrel/Wire/Wire.hpp"
#include "tests/support/Hex.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <thread>
#include <vector>

namespace ostrel {
namespace {

namespace crypto = platform::crypto;
using tessary_test::bytesOf;
using tessary_test::fromHex;

crypto::Key32 keyOf(std::uint8_t fill) {
    crypto::Key32 key{};
    key.fill(fill);
    return key;
}

// The counter is the first eight bytes of a body, most significant byte first. The result is
// dereferenced unchecked, so a body must hold at least eight bytes.
std::uint64_t counterOf(const Bytes& body) {
    ByteReader reader(body);
    return *reader.u64();
}

TEST(SecureTransport, SealedFormMatchesTheWireLayout) {
    const auto key = keyOf(0x42);
    SecureSender sender(key);
    const Bytes packet = bytesOf("a packet of the session");

    const auto first = sender.seal(packet);
    const auto second = sender.seal(packet);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->size(), packet.size() + 24);
    EXPECT_EQ(Envelope::transport(*first).encode().size(), packet.size() + Envelope::transportOverhead);
    EXPECT_EQ(counterOf(*first), 0u);
    EXPECT_EQ(counterOf(*second), 1u);
    EXPECT_NE(*first, *second);

    // Opened by hand: the nonce is four zero bytes and the counter little-endian,
    // the associated data the counter bytes as sent.
    const Bytes counterBytes(second->begin(), second->begin() + 8);
    // The second body is the one opened because its counter is 1: a counter of 0 would give twelve
    // zero bytes and show nothing about byte order.
    const auto nonce = NoisePrimitives::nonce(1);
    EXPECT_EQ(Bytes(nonce.begin(), nonce.end()), fromHex("00000000 0100000000000000"));
    const auto opened =
        crypto::aeadOpen(key, nonce, counterBytes, ByteView(*second).subspan(8));
    EXPECT_EQ(opened, packet);
}

TEST(SecureTransport, OpensWhatTheSenderSealedOnceEach) {
    const auto key = keyOf(7);
    SecureSender sender(key);
    SecureReceiver receiver(key);
    // Empty rather than 0, since 0 is a real counter that the first sealed packet carries.
    EXPECT_FALSE(receiver.highestCounter());

    // The largest packet that fits one datagram, and an empty one.
    const Bytes largest(Wire::maxDatagramSize - Envelope::transportOverhead, 0x5A);
    for (const Bytes& packet : {largest, Bytes{}}) {
        const auto body = sender.seal(packet);
        ASSERT_TRUE(body);
        EXPECT_EQ(receiver.open(*body), packet);
        EXPECT_FALSE(receiver.open(*body)) << "a replay";
    }
    // The packets took counters 0 and 1; the two refused replays add nothing to the count.
    EXPECT_EQ(receiver.acceptedCount(), 2u);
    EXPECT_EQ(receiver.highestCounter(), 1u);

    // A new receiver has seen no counter, so only the key can be the reason for this refusal.
    SecureReceiver otherKey(keyOf(8));
    EXPECT_FALSE(otherKey.open(*sender.seal(largest)));
}

TEST(SecureTransport, ShortBodiesAndTheEmptyPacket) {
    const auto key = keyOf(1);
    SecureSender sender(key);
    SecureReceiver receiver(key);

    // A single byte still decodes as an envelope, so it falls to the receiver to refuse a body
    // this short.
    const auto lone = Envelope::decode(Bytes{0xA3});
    ASSERT_TRUE(lone);
    EXPECT_FALSE(receiver.open(lone->body));

    // With no ciphertext the body is just 8 counter bytes and a 16-byte tag, the shortest that can
    // open.
    const auto empty = sender.seal({});
    ASSERT_TRUE(empty);
    ASSERT_EQ(empty->size(), 24u);
    const Bytes short23(empty->begin(), empty->end() - 1);
    EXPECT_FALSE(receiver.open(short23));
    EXPECT_FALSE(receiver.highestCounter());
    // The result holds an empty packet, which differs from no result. It opens because the
    // truncated copy, with the same counter 0, was not recorded.
    EXPECT_EQ(receiver.open(*empty), Bytes{});
    EXPECT_EQ(receiver.acceptedCount(), 1u);
}

// Sealing and opening into a caller's buffer give what the allocating forms
// give; a buffer too short is refused without taking a counter or recording one.
TEST(SecureTransport, SealsAndOpensIntoTheCallersBuffer) {
    const auto key = keyOf(3);
    SecureSender sender(key);
    SecureReceiver receiver(key);
    const Bytes packet(100, 0x5C);

    // Five spare bytes filled with 0xEE make a write to the buffer's end visible.
    Bytes out(packet.size() + SecureSender::overhead + 5, 0xEE);
    EXPECT_FALSE(sender.sealInto(packet, std::span(out).first(packet.size() + SecureSender::overhead - 1)));
    const auto length = sender.sealInto(packet, out);
    ASSERT_EQ(length, packet.size() + SecureSender::overhead);
    EXPECT_EQ(out.back(), 0xEE);  // nothing written past the body
    const Bytes body(out.begin(), out.begin() + static_cast<long>(*length));
    EXPECT_EQ(counterOf(body), 0u);
    // Both ways of sealing draw on one counter. The refused call took none, so the two successful
    // seals have 0 and 1.
    EXPECT_EQ(counterOf(*sender.seal(packet)), 1u);

    Bytes opened(packet.size());
    // One byte too short. Had this attempt recorded counter 0, the next call would be refused as a
    // replay.
    EXPECT_FALSE(receiver.openInto(body, std::span(opened).first(packet.size() - 1)));
    EXPECT_EQ(receiver.acceptedCount(), 0u);
    EXPECT_EQ(receiver.openInto(body, opened), packet.size());
    EXPECT_EQ(opened, packet);
    EXPECT_FALSE(receiver.openInto(body, opened));  // a replay
    EXPECT_EQ(receiver.acceptedCount(), 1u);
}

TEST(SecureTransport, TamperingIsRefusedAndChangesNothing) {
    const auto key = keyOf(3);
    SecureSender sender(key);
    SecureReceiver receiver(key);
    ASSERT_TRUE(receiver.open(*sender.seal(bytesOf("warm-up"))));  // the window has seen 0

    const Bytes packet = bytesOf("pointer moved");
    const auto body = sender.seal(packet);  // counter 1
    ASSERT_TRUE(body);
    struct Change {
        const char* name;
        std::size_t offset;
    };
    // The packet has 13 bytes, so the body has 37: the counter at 0 to 7, ciphertext at 8 to 20,
    // the tag at 21 to 36.
    const Change changes[] = {
        {"counter, to a fresh value", 7},
        {"counter, high byte", 0},
        {"ciphertext, first byte", 8},
        {"ciphertext, last byte", body->size() - 17},
        {"tag, first byte", body->size() - 16},
        {"tag, last byte", body->size() - 1},
    };
    // A copy taken before the forgeries, so that any change to the receiver's window shows in the
    // comparison.
    const ReplayWindow before = receiver.window();
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        Bytes forged = *body;
        // Flipping one bit always changes the byte. At offset 7 it turns counter 1 into 5, which
        // the window has not seen, so the refusal cannot come from the replay check.
        forged[change.offset] ^= 0x04;
        EXPECT_FALSE(receiver.open(forged));
        EXPECT_EQ(receiver.window(), before);
        EXPECT_EQ(receiver.acceptedCount(), 1u);
        EXPECT_EQ(receiver.highestCounter(), 0u);
    }
    // A forgery under a far-ahead counter must not move the window either.
    Bytes ahead = *body;
    // The counter becomes 0x7F0000000001. If the window followed it, the real counter 1 would be
    // more than 2048 below and too old.
    ahead[2] = 0x7F;
    EXPECT_FALSE(receiver.open(ahead));
    EXPECT_EQ(receiver.window(), before);

    // The forged ciphertexts and tags carried counter 1 too, so this opens only if none of them
    // was recorded.
    EXPECT_EQ(receiver.open(*body), packet) << "the real packet still opens";
}

TEST(SecureSender, NeverSealsWithTheLargestCounter) {
    const auto key = keyOf(9);
    constexpr auto last = std::numeric_limits<std::uint64_t>::max();
    // Starting one below the largest value leaves exactly one counter to use.
    SecureSender sender(key, last - 1);
    const auto body = sender.seal(bytesOf("x"));
    ASSERT_TRUE(body);
    EXPECT_EQ(counterOf(*body), last - 1);
    EXPECT_FALSE(sender.seal(bytesOf("x")));
    // The refusal lasts. Wrapping to 0 instead would repeat nonces under the same key.
    EXPECT_FALSE(sender.seal({}));
}

TEST(SecureSender, SealsFromSeveralThreadsWithDistinctCounters) {
    const auto key = keyOf(5);
    SecureSender sender(key);
    constexpr int threads = 4;
    constexpr int perThread = 2000;
    // Sized before the threads start, and each thread appends only to its own vector, so no lock
    // is needed.
    std::vector<std::vector<std::uint64_t>> seen(threads);
    {
        // The jthreads join when this scope ends, so the counters are read only after all sealing
        // is done.
        std::vector<std::jthread> workers;
        for (int t = 0; t < threads; ++t) {
            // The index is captured by value because the loop changes it while the threads run.
            workers.emplace_back([&, t] {
                const Bytes packet(100, static_cast<std::uint8_t>(t));
                for (int i = 0; i < perThread; ++i) seen[t].push_back(counterOf(*sender.seal(packet)));
            });
        }
    }
    std::set<std::uint64_t> all;
    for (const auto& counters : seen) {
        EXPECT_TRUE(std::is_sorted(counters.begin(), counters.end()));
        all.insert(counters.begin(), counters.end());
    }
    // 8000 distinct values with 0 as the lowest and 7999 as the highest leave no room for a gap or
    // a repeat.
    ASSERT_EQ(all.size(), static_cast<std::size_t>(threads * perThread));
    EXPECT_EQ(*all.begin(), 0u);
    EXPECT_EQ(*all.rbegin(), static_cast<std::uint64_t>(threads * perThread - 1));
}

}  // namespace
}  // namespace ostrel
