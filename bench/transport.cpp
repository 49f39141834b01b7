// Sealed transport and the responder's handshake against the primitives under
// them, in the same run, printed as ratios.
#include "Ostrel/Security/ChannelSecurity.hpp"
#include "Ostrel/Security/NoiseIK.hpp"
#include "Ostrel/Security/NoisePrimitives.hpp"
#include "Ostrel/Security/SecureReceiver.hpp"
#include "Ostrel/Security/SecureSender.hpp"
#include "Ostrel/Wire/Envelope.hpp"
#include "Ostrel/Wire/Wire.hpp"
#include "Platform/Codec/Crypto.hpp"

#include "bench/RatioReporter.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace crypto = platform::crypto;
using ostrel::Bytes;

// Largest plaintext that still fits one datagram once the transport envelope has added its
// overhead, so the timings cover the longest packet.
constexpr std::size_t packetSize = ostrel::Wire::maxDatagramSize - ostrel::Envelope::transportOverhead;  // 1175

// Made on the first call and then kept for the whole run. Sealing and opening must use this same
// key, since the bodies from sealedBodies() open under no other. The first call may come from
// several threads at once, which initialization of a local static allows.
const crypto::Key32& benchKey() {
    static const crypto::Key32 key = crypto::x25519GenerateKey();
    return key;
}

const Bytes& benchPacket() {
    static const Bytes packet = crypto::randomBytes(packetSize);
    return packet;
}

// The raw cipher call on the same bytes: counter as associated data, its nonce,
// into a buffer made once.
void rawSeal(benchmark::State& state) {
    // Laid out as a sealed body: 8 counter bytes, the ciphertext, then the tag. Buffer and counter
    // are local, so in the 3-thread run the threads share no mutable state here, unlike those
    // using sharedSender().
    Bytes out(8 + packetSize + crypto::tagLength);
    std::uint64_t counter = 0;
    for (auto _ : state) {
        const auto c = counter++;
        // Big-endian: for c = 258 the shifts of 8 and 0 put 1 in out[6] and 2 in out[7], and the
        // bytes before them are 0. rawOpen reads the counter back in the same order.
        for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(c >> (56 - 8 * i));
        const std::span<std::uint8_t> all(out);
        crypto::aeadSealInto(all.subspan(8), benchKey(), ostrel::NoisePrimitives::nonce(c), all.first(8),
                             benchPacket());
        benchmark::DoNotOptimize(out.data());
    }
    // Counts payload only; the counter and tag bytes are left out, so all the seal and open rates
    // compare directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packetSize));
}

// One sender for every thread and for both sealing benchmarks, so the 3-thread runs include
// whatever it costs threads to share it.
ostrel::SecureSender& sharedSender() {
    static ostrel::SecureSender sender(benchKey());
    return sender;
}

void sealedSeal(benchmark::State& state) {
    auto& sender = sharedSender();
    for (auto _ : state) {
        auto body = sender.seal(benchPacket());
        benchmark::DoNotOptimize(body);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packetSize));
}

// What the video send path does: each thread seals into a buffer of its own.
void sealedSealInto(benchmark::State& state) {
    auto& sender = sharedSender();
    // Allocated before the loop, so unlike sealedSeal, which receives a new body on each pass, the
    // timing has no result buffer to create.
    Bytes out(packetSize + ostrel::SecureSender::overhead);
    for (auto _ : state) {
        auto length = sender.sealInto(benchPacket(), out);
        benchmark::DoNotOptimize(length);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packetSize));
}

// Bodies sealed ahead, each with its own counter, so every open is a fresh one.
const std::vector<Bytes>& sealedBodies() {
    // Built once, with a sender separate from sharedSender(), so the sealing benchmarks don't
    // affect these counters. The 4096 bodies hold about 4.8 MB of payload.
    static const std::vector<Bytes> bodies = [] {
        ostrel::SecureSender sender(benchKey());
        std::vector<Bytes> out;
        for (int i = 0; i < 4096; ++i) out.push_back(*sender.seal(benchPacket()));
        return out;
    }();
    return bodies;
}

void rawOpen(benchmark::State& state) {
    const auto& bodies = sealedBodies();
    Bytes out(packetSize);
    std::size_t i = 0;
    for (auto _ : state) {
        const ostrel::ByteView body = bodies[i];
        std::uint64_t c = 0;
        // Rebuilds the counter from its big-endian prefix, since the nonce derives from it:
        // trailing bytes 1 and 2 give (1 << 8) | 2 = 258.
        for (std::size_t b = 0; b < 8; ++b) c = (c << 8) | body[b];
        const bool ok = crypto::aeadOpenInto(out, benchKey(), ostrel::NoisePrimitives::nonce(c), body.first(8),
                                             body.subspan(8));
        benchmark::DoNotOptimize(ok);
        // The bare cipher keeps no record of counters it has seen, so the same bodies can be
        // opened again after wrapping, with no reset as in sealedOpen.
        i = (i + 1) % bodies.size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packetSize));
}

void sealedOpen(benchmark::State& state) {
    const auto& bodies = sealedBodies();
    auto receiver = std::make_unique<ostrel::SecureReceiver>(benchKey());
    std::size_t i = 0;
    for (auto _ : state) {
        auto packet = receiver->open(bodies[i]);
        benchmark::DoNotOptimize(packet);
        if (++i == bodies.size()) {
            // The counters start over: a new receiver, as after a new handshake.
            i = 0;
            // This runs inside the timed loop, but only once per 4096 opens, so its cost is spread
            // thinly over them.
            receiver = std::make_unique<ostrel::SecureReceiver>(benchKey());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packetSize));
}

// Host keys and one message 1 addressed to them. The host member is initialized before the
// constructor body runs, so its public key is ready for the initiator.
struct HandshakeFixture {
    crypto::X25519KeyPair host = crypto::X25519KeyPair::generate();
    Bytes message1;
    Bytes reply = Bytes(40, 7);

    HandshakeFixture() {
        // The prologue must equal the one respond() passes, because Noise mixes it into the
        // handshake hash and message 1 would otherwise fail to authenticate.
        ostrel::NoiseIK::Initiator initiator(crypto::X25519KeyPair::generate(), host.publicKey,
                                             ostrel::ChannelSecurity::prologue);
        message1 = initiator.writeMessage1(Bytes(60, 1));
    }
};

const HandshakeFixture& handshake() {
    static const HandshakeFixture fixture;
    return fixture;
}

// Message 1 read and message 2 written by a responder with the given ephemeral
// key, or with a fresh one made inside (the whole cost of a handshake to the host).
void respond(const HandshakeFixture& fixture, const std::optional<crypto::X25519KeyPair>& ephemeral) {
    // A new responder for each call, because handshake state moves forward with each message; this
    // is what lets the same message 1 be read repeatedly. Reading must come first, as message 2
    // depends on the initiator's keys from message 1.
    ostrel::NoiseIK::Responder responder(fixture.host, ostrel::ChannelSecurity::prologue, ephemeral);
    auto read = responder.readMessage1(fixture.message1);
    auto written = responder.writeMessage2(fixture.reply);
    benchmark::DoNotOptimize(read);
    benchmark::DoNotOptimize(written);
}

// The responder's two steps with an ephemeral key the caller made beforehand.
void responderSide(benchmark::State& state) {
    // Key generation stays outside the timed loop. The 64 keys are reused in turn, so pass 65
    // takes the first again.
    std::vector<crypto::X25519KeyPair> ephemerals;
    for (int i = 0; i < 64; ++i) ephemerals.push_back(crypto::X25519KeyPair::generate());
    std::size_t next = 0;
    for (auto _ : state) respond(handshake(), ephemerals[next++ % ephemerals.size()]);
}

void responderWithFreshKey(benchmark::State& state) {
    for (auto _ : state) respond(handshake(), std::nullopt);
}

// The yardstick for the handshake: a Noise IK responder does four Diffie-Hellman operations, es
// and ss for message 1, then ee and se for message 2.
void fourX25519(benchmark::State& state) {
    const auto& fixture = handshake();
    const auto peer = crypto::X25519KeyPair::generate();
    for (auto _ : state) {
        for (int i = 0; i < 4; ++i) {
            auto shared = crypto::x25519(fixture.host.privateKey, peer.publicKey);
            benchmark::DoNotOptimize(shared);
        }
    }
}

BENCHMARK(rawSeal);
BENCHMARK(sealedSeal);
// Wall-clock time counts any waiting between threads, which CPU time could miss. These options
// also extend the benchmark's name to "rawSeal/real_time/threads:3", the form main looks up.
BENCHMARK(rawSeal)->Threads(3)->UseRealTime();
BENCHMARK(sealedSeal)->Threads(3)->UseRealTime();
BENCHMARK(sealedSealInto);
BENCHMARK(sealedSealInto)->Threads(3)->UseRealTime();
BENCHMARK(rawOpen);
BENCHMARK(sealedOpen);
BENCHMARK(fourX25519);
BENCHMARK(responderSide);
BENCHMARK(responderWithFreshKey);

}  // namespace

int main(int argc, char** argv) {
    if (!tessary_bench::initialize(argc, argv)) return 1;
    tessary_bench::RatioReporter reporter;
    // Must run before the ratios are printed, since the reporter gets its measurements from this
    // run.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nratios (time per operation, ours / limit):\n");
    reporter.printRatio("seal 1175 B, 1 thread / raw AEAD", "sealedSeal", "rawSeal", 1.1);
    reporter.printRatio("seal 1175 B, 3 threads / raw AEAD", "sealedSeal/real_time/threads:3",
                        "rawSeal/real_time/threads:3", 1.1);
    reporter.printRatio("seal into buffer, 1 thread / raw AEAD", "sealedSealInto", "rawSeal", 1.1);
    reporter.printRatio("seal into buffer, 3 threads / raw AEAD", "sealedSealInto/real_time/threads:3",
                        "rawSeal/real_time/threads:3", 1.1);
    reporter.printRatio("open 1175 B, 1 thread / raw AEAD", "sealedOpen", "rawOpen", 1.1);
    reporter.printRatio("responder message 1 + 2 / four X25519", "responderSide", "fourX25519", 1.3);
    // Making the ephemeral key adds a fifth curve multiplication. If it cost the same as the other
    // four, it alone would bring the ratio to 5 / 4 = 1.25, leaving little of the 1.3 for hashing
    // and encryption.
    reporter.printRatio("responder with its fresh key / four X25519", "responderWithFreshKey", "fourX25519", 1.3);
    benchmark::Shutdown();
    return 0;
}
