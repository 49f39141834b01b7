// The host's cost of admitting a handshake and of refusing a forged one,
// against the raw cryptography each needs, in the same run, printed as ratios.

#include "Ostrel/Security/ChannelSecurity.hpp"
#include "Ostrel/Security/NoiseIK.hpp"
#include "Ostrel/Wire/ClientHello.hpp"
#include "Ostrel/Wire/Envelope.hpp"
#include "Platform/Codec/Crypto.hpp"
#include "Platform/Network/SimulatedNetwork.hpp"
#include "Platform/Dispatch/VirtualDispatcher.hpp"
#include "Vorlane/Server/HostServer.hpp"
#include "Vorlane/Server/SourceBudget.hpp"
#include "bench/RatioReporter.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <vector>

namespace {

namespace crypto = platform::crypto;

// A host server on virtual time with one paired client beside it.
struct Host {
    Host()
        : folder(makeFolder()),
          network(dispatcher.main()),
          hostMachine(network.addMachine({*platform::IpAddress::parse("10.0.0.1")})),
          clientMachine(network.addMachine({*platform::IpAddress::parse("10.0.0.2")})),
          store(folder / "store", setup()),
          identity(store.identity()),
          clientKey(crypto::X25519KeyPair::generate()) {
        store.trust("Bench", clientKey.publicKey);
        vorlane::HostServerSetup serverSetup;
        serverSetup.port = 7810;
        serverSetup.store = &store;
        serverSetup.identity = identity;
        serverSetup.hostName = "Bench Mac";
        serverSetup.dispatcher = &dispatcher;
        serverSetup.network = &hostMachine;
        // Admission ends where the admitted session's start begins: its
        // encoder and first picture are the pipeline's cost, not this.
        serverSetup.sessionStartWork = [](vorlane::SessionCompletion done) { done(nullptr); };
        serverSetup.sessionStopWork = [](vorlane::SessionCompletion done) { done(nullptr); };
        server = vorlane::HostServer::make(std::move(serverSetup));
        server->start();
        dispatcher.runUntilIdle();
        connection = clientMachine.connect({*platform::IpAddress::parse("10.0.0.1"), 7810});
        connection->start(dispatcher.main());
        drain();
    }
    ~Host() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    static std::filesystem::path makeFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessary-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        return pattern;
    }
    vorlane::HostStoreSetup setup() {
        vorlane::HostStoreSetup made;
        made.clock = &dispatcher.manualClock();
        return made;
    }
    void drain() {
        connection->receive([this](std::optional<platform::Bytes>, std::error_code error) {
            if (!error) drain();
        });
    }

    // A second later each time, so neither the per-second limit nor the
    // client's own share turns the benchmark into a measure of dropping.
    void nextSecond() { dispatcher.manualClock().advance(1); }

    // Message 1 of a keyboard-use handshake with a fresh timestamp; every one is
    // admitted and replaces the keyboard use before it.
    ostrel::Bytes admissible() {
        ostrel::NoiseIK::Initiator initiator(clientKey, crypto::x25519PublicKey(identity),
                                             ostrel::ChannelSecurity::prologue);
        const auto millis = static_cast<std::uint64_t>(dispatcher.clock().wallNow() * 1000.0);
        const ostrel::ClientHello hello(ostrel::Hello(1280, 720, 60, 8000), millis, "Bench", std::nullopt, 2);
        return ostrel::Envelope::handshakeInit(initiator.writeMessage1(hello.encode())).encode();
    }

    void deliver(const ostrel::Bytes& datagram) {
        connection->send(datagram);
        dispatcher.runUntilIdle();
    }

    platform::VirtualDispatcher dispatcher;
    std::filesystem::path folder;
    platform::SimulatedNetwork network;
    platform::SimulatedNetwork::Machine& hostMachine;
    platform::SimulatedNetwork::Machine& clientMachine;
    vorlane::HostStore store;
    crypto::Key32 identity;
    crypto::X25519KeyPair clientKey;
    std::shared_ptr<vorlane::HostServer> server;
    std::shared_ptr<platform::Connection> connection;
};

void admitHandshake(benchmark::State& state) {
    Host host;
    for (auto _ : state) {
        state.PauseTiming();
        host.nextSecond();
        const auto datagram = host.admissible();
        state.ResumeTiming();
        host.deliver(datagram);
    }
    if (!host.server->controlSession() || host.server->ignoredHandshakes() != 0)
        state.SkipWithError("a handshake was not admitted");
}

void refuseForged(benchmark::State& state) {
    Host host;
    ostrel::Bytes forged = host.admissible();
    forged[40] ^= 0x01;  // inside the encrypted static key: the first open fails
    const auto ignoredBefore = host.server->ignoredHandshakes();
    for (auto _ : state) {
        state.PauseTiming();
        host.nextSecond();
        state.ResumeTiming();
        host.deliver(forged);
    }
    if (host.server->ignoredHandshakes() - ignoredBefore != static_cast<std::int64_t>(state.iterations()))
        state.SkipWithError("a forged handshake was not refused");
}

// What the responder's side of an admitted handshake cannot avoid: a fresh
// ephemeral key, four Diffie-Hellman operations and the AEAD of the static
// key and both payloads.
void rawAdmissionCrypto(benchmark::State& state) {
    const auto host = crypto::X25519KeyPair::generate();
    const auto peer = crypto::X25519KeyPair::generate();
    const crypto::Key32 key{};
    const crypto::Nonce nonce{};
    const ostrel::Bytes hello(40, 0x11), serverHello(16, 0x22);
    const auto sealedStatic = crypto::aeadSeal(key, nonce, {}, peer.publicKey);
    const auto sealedHello = crypto::aeadSeal(key, nonce, {}, hello);
    for (auto _ : state) {
        auto ephemeral = crypto::X25519KeyPair::generate();
        for (int i = 0; i < 4; ++i) benchmark::DoNotOptimize(crypto::x25519(host.privateKey, peer.publicKey));
        benchmark::DoNotOptimize(crypto::aeadOpen(key, nonce, {}, sealedStatic));
        benchmark::DoNotOptimize(crypto::aeadOpen(key, nonce, {}, sealedHello));
        benchmark::DoNotOptimize(crypto::aeadSeal(key, nonce, {}, serverHello));
        benchmark::DoNotOptimize(ephemeral);
    }
}

// A forged message 1 costs at least the ephemeral key the responder makes,
// one Diffie-Hellman operation and one failed open.
void rawForgedCrypto(benchmark::State& state) {
    const auto host = crypto::X25519KeyPair::generate();
    const auto peer = crypto::X25519KeyPair::generate();
    const crypto::Key32 key{};
    const crypto::Nonce nonce{};
    auto sealedStatic = crypto::aeadSeal(key, nonce, {}, peer.publicKey);
    sealedStatic[3] ^= 0x01;
    for (auto _ : state) {
        auto ephemeral = crypto::X25519KeyPair::generate();
        benchmark::DoNotOptimize(crypto::x25519(host.privateKey, peer.publicKey));
        benchmark::DoNotOptimize(crypto::aeadOpen(key, nonce, {}, sealedStatic));
        benchmark::DoNotOptimize(ephemeral);
    }
}

// The library's responder alone on the same forged message, to tell the
// server's share of a refusal from the handshake's.
void responderForged(benchmark::State& state) {
    Host host;
    ostrel::Bytes forged = host.admissible();
    forged[40] ^= 0x01;
    const ostrel::Bytes body(forged.begin() + 1, forged.end());
    const auto identity = crypto::X25519KeyPair::fromPrivate(host.identity);
    for (auto _ : state) {
        ostrel::NoiseIK::Responder responder(identity, ostrel::ChannelSecurity::prologue);
        try {
            benchmark::DoNotOptimize(responder.readMessage1(body));
        } catch (const std::exception&) {
        }
    }
}

// The per-source budget's charge, on a full table of places, each handshake
// from another place so that every charge finds, moves or evicts an entry.
void sourceBudgetCharge(benchmark::State& state) {
    vorlane::SourceBudget budget;
    std::vector<platform::IpAddress> sources;
    for (std::uint32_t i = 0; i < 8192; ++i)
        sources.push_back(platform::IpAddress::v4({10, static_cast<std::uint8_t>(i >> 16),
                                                  static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)}));
    double now = 0;
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(budget.charge(sources[next], now));
        next = (next + 1) % sources.size();
        now += 1e-4;
    }
}

BENCHMARK(admitHandshake);
BENCHMARK(sourceBudgetCharge);
BENCHMARK(responderForged);
BENCHMARK(rawAdmissionCrypto);
BENCHMARK(refuseForged);
BENCHMARK(rawForgedCrypto);

}  // namespace

int main(int argc, char** argv) {
    // The host logs every session start to standard output: the report goes
    // to standard error and the log lines nowhere.
    if (!tessary_bench::initialize(argc, argv)) return 1;
    if (!std::freopen("/dev/null", "w", stdout)) return 1;
    tessary_bench::RatioReporter reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::fprintf(stderr, "\nratios (time per operation, ours / limit):\n");
    reporter.printRatio("admit a handshake / its raw crypto", "admitHandshake", "rawAdmissionCrypto", 1.5, stderr);
    reporter.printRatio("per-source budget / admitting a handshake", "sourceBudgetCharge", "admitHandshake", 0.05,
                        stderr);
    reporter.printRatio("refuse a forged one / its raw crypto", "refuseForged", "rawForgedCrypto", 1.5, stderr);
    reporter.printRatio("responder alone on it / its raw crypto", "responderForged", "rawForgedCrypto", 1.5, stderr);
    benchmark::Shutdown();
    return 0;
}
