// Packet decoding and encoding on the receive and send paths, against a plain copy
// of the same bytes (the least any decoder that hands out the payload must do).
#include "Ostrel/Wire/Packet.hpp"
#include "bench/RatioReporter.hpp"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

// The packet that the copy and decode benchmarks share, encoded once before their timed loops.
// encodeVideoPacket builds its own with the same field values and 1157-byte payload, so change
// both together or the ratios compare different work.
ostrel::Bytes videoPacket() {
    ostrel::Packet packet(ostrel::Packet::Video{{7, 1, 4, true, 123456789, ostrel::Bytes(1157, 0x5A)}});
    return packet.encode();
}

void copyOfVideoPacket(benchmark::State& state) {
    const auto bytes = videoPacket();
    for (auto _ : state) {
        // Starts 18 bytes in to leave out what precedes the payload, so this offset has to follow
        // the wire layout. The vector is made anew on each pass, which puts its allocation in the
        // baseline too.
        ostrel::Bytes copy(bytes.begin() + 18, bytes.end());
        benchmark::DoNotOptimize(copy.data());
    }
    // Counts the whole datagram, the 18 skipped bytes included, as decodeVideoPacket does, so the
    // two byte rates share one base.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(copyOfVideoPacket);

void decodeVideoPacket(benchmark::State& state) {
    const auto bytes = videoPacket();
    for (auto _ : state) {
        // The decoded packet is also destroyed within the pass, so its release is timed with it.
        auto packet = ostrel::Packet::decode(bytes);
        benchmark::DoNotOptimize(packet);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(decodeVideoPacket);

void encodeVideoPacket(benchmark::State& state) {
    const ostrel::Packet packet(ostrel::Packet::Video{{7, 1, 4, true, 123456789, ostrel::Bytes(1157, 0x5A)}});
    for (auto _ : state) {
        auto bytes = packet.encode();
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(encodeVideoPacket);

void decodeInputText(benchmark::State& state) {
    ostrel::Packet packet(ostrel::Packet::Input{{1, ostrel::InputEvent::Text{std::string(1000, 'a')}}});
    const auto bytes = packet.encode();
    for (auto _ : state) {
        auto decoded = ostrel::Packet::decode(bytes);
        benchmark::DoNotOptimize(decoded);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(decodeInputText);

// Sets no byte rate: for one small event, the time per decode is the figure to read.
void decodePointer(benchmark::State& state) {
    ostrel::Packet packet(ostrel::Packet::Input{
        {1, ostrel::InputEvent::Pointer{ostrel::PointerPhase::drag, ostrel::PointerButton::left, 0.5f, 0.5f}}});
    const auto bytes = packet.encode();
    for (auto _ : state) {
        auto decoded = ostrel::Packet::decode(bytes);
        benchmark::DoNotOptimize(decoded);
    }
}
BENCHMARK(decodePointer);

}  // namespace

int main(int argc, char** argv) {
    if (!tessary_bench::initialize(argc, argv)) return 1;
    tessary_bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The reporter has to have seen the runs first. Benchmarks are named by string here, so
    // renaming a function above still compiles but leaves these names behind.
    reporter.printRatio("video packet decode vs copying its payload", "decodeVideoPacket", "copyOfVideoPacket", 3);
    // Encoding also makes the datagram's buffer and writes its header.
    reporter.printRatio("video packet encode vs copying its payload", "encodeVideoPacket", "copyOfVideoPacket", 4);
    benchmark::Shutdown();
    return 0;
}
