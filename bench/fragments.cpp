// A frame cut into sealed datagrams and put together again, against a plain copy
// of its bytes, for frames of 20 KB, 200 KB and 1 MB. Prints each side's time as a
// ratio to the copy and the allocations per frame.
#include "Ostrel/Media/Fragmenter.hpp"
#include "Ostrel/Media/FrameAssembler.hpp"
#include "Ostrel/Security/NoisePrimitives.hpp"
#include "Ostrel/Security/SecureReceiver.hpp"
#include "Ostrel/Security/SecureSender.hpp"
#include "Ostrel/Wire/Envelope.hpp"
#include "Ostrel/Wire/Packet.hpp"
#include "Platform/Codec/Crypto.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

namespace {

std::atomic<std::size_t> allocations{0};

}  // namespace

// Counts every allocation of this program, so that each benchmark can report how
// many a frame costs. Kept out of line so that the compiler does not pair the
// malloc and free inside them with the new and delete of the callers.
[[gnu::noinline]] void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t size) { return operator new(size); }
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace crypto = platform::crypto;
using ostrel::Bytes;

const crypto::Key32& benchKey() {
    static const crypto::Key32 key = crypto::x25519GenerateKey();
    return key;
}

Bytes frameOf(std::int64_t size) { return crypto::randomBytes(static_cast<std::size_t>(size)); }

// Allocations made inside the timed loop, per iteration.
class AllocationCount {
public:
    explicit AllocationCount(benchmark::State& state) : state_(state), start_(allocations.load()) {}
    ~AllocationCount() {
        const auto made = static_cast<double>(allocations.load() - start_);
        state_.counters["allocs/frame"] = made / static_cast<double>(std::max<benchmark::IterationCount>(state_.iterations(), 1));
    }

private:
    benchmark::State& state_;
    std::size_t start_;
};

void frameBytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void plainCopy(benchmark::State& state) {
    const Bytes frame = frameOf(state.range(0));
    {
        AllocationCount count(state);
        for (auto _ : state) {
            Bytes copy(frame.begin(), frame.end());
            benchmark::DoNotOptimize(copy.data());
        }
    }
    frameBytes(state);
}

void fragment(benchmark::State& state) {
    const Bytes frame = frameOf(state.range(0));
    {
        AllocationCount count(state);
        for (auto _ : state) {
            auto datagrams = ostrel::Fragmenter::datagrams(7, true, 123456789, frame);
            benchmark::DoNotOptimize(datagrams);
        }
    }
    frameBytes(state);
}

// What the send path does with a frame: cut it, seal each piece behind the
// transport tag into one buffer for the frame, as each datagram is handed to the
// socket before the next is sealed.
void fragmentAndSeal(benchmark::State& state) {
    const Bytes frame = frameOf(state.range(0));
    ostrel::SecureSender sender(benchKey());
    {
        AllocationCount count(state);
        for (auto _ : state) {
            const auto packets = ostrel::Fragmenter::datagrams(7, true, 123456789, frame);
            Bytes out(1 + ostrel::Fragmenter::packetSize + ostrel::SecureSender::overhead);
            out[0] = static_cast<std::uint8_t>(ostrel::Envelope::Kind::transport);
            std::size_t sent = 0;
            for (const auto packet : packets) {
                sent += *sender.sealInto(packet, std::span(out).subspan(1));
                benchmark::DoNotOptimize(out.data());
            }
            benchmark::DoNotOptimize(sent);
        }
    }
    frameBytes(state);
}

// The send path as it was: each piece its own packet, sealed body and datagram.
void fragmentAndSealEach(benchmark::State& state) {
    const Bytes frame = frameOf(state.range(0));
    ostrel::SecureSender sender(benchKey());
    {
        AllocationCount count(state);
        for (auto _ : state) {
            const auto packets = ostrel::Fragmenter::datagrams(7, true, 123456789, frame);
            std::vector<Bytes> datagrams;
            datagrams.reserve(packets.size());
            for (const auto packet : packets) {
                datagrams.push_back(ostrel::Envelope::transport(std::move(*sender.seal(packet))).encode());
            }
            benchmark::DoNotOptimize(datagrams.data());
        }
    }
    frameBytes(state);
}

// The cipher alone over the same pieces into one buffer made beforehand: the
// limit of any sealed send path, to read the ratio above against.
void rawSealOfPieces(benchmark::State& state) {
    const auto packets = ostrel::Fragmenter::datagrams(7, true, 123456789, frameOf(state.range(0)));
    Bytes out(ostrel::Packet::maxSize + crypto::tagLength);
    const Bytes counter(8, 0);
    {
        AllocationCount count(state);
        std::uint64_t n = 0;
        for (auto _ : state) {
            for (const auto packet : packets) {
                crypto::aeadSealInto(std::span(out).first(packet.size() + crypto::tagLength), benchKey(),
                                     ostrel::NoisePrimitives::nonce(n++), counter, packet);
            }
            benchmark::DoNotOptimize(out.data());
        }
    }
    frameBytes(state);
}

// The client's side from packets: decode each and hand it to a fresh assembler,
// which gives out the whole frame on the last piece.
void reassemble(benchmark::State& state) {
    const auto packets = ostrel::Fragmenter::datagrams(7, true, 123456789, frameOf(state.range(0)));
    {
        AllocationCount count(state);
        for (auto _ : state) {
            ostrel::FrameAssembler assembler;
            ostrel::FrameAssembler::Result result;
            for (const auto bytes : packets) result = assembler.add(*ostrel::Packet::decodeVideo(bytes), 0);
            if (!result.frame()) state.SkipWithError("no frame");
            benchmark::DoNotOptimize(result.frames.data());
        }
    }
    frameBytes(state);
}

std::vector<Bytes> sealedDatagrams(std::int64_t size) {
    ostrel::SecureSender sender(benchKey());
    std::vector<Bytes> datagrams;
    for (const auto packet : ostrel::Fragmenter::datagrams(7, true, 123456789, frameOf(size))) {
        datagrams.push_back(ostrel::Envelope::transport(std::move(*sender.seal(packet))).encode());
    }
    return datagrams;
}

// Puts a frame together from its sealed datagrams with `addOne(receiver,
// assembler, datagram)`, by a fresh receiver each time, since the counters
// start over.
template <typename AddOne>
void reassembleSealed(benchmark::State& state, AddOne addOne) {
    const auto datagrams = sealedDatagrams(state.range(0));
    {
        AllocationCount count(state);
        for (auto _ : state) {
            ostrel::SecureReceiver receiver(benchKey());
            ostrel::FrameAssembler assembler;
            ostrel::FrameAssembler::Result result;
            for (const auto& datagram : datagrams) result = addOne(receiver, assembler, datagram);
            if (!result.frame()) state.SkipWithError("no frame");
            benchmark::DoNotOptimize(result.frames.data());
        }
    }
    frameBytes(state);
}

// The receive path: each datagram opened into one buffer the receiver keeps and
// read in place.
void openAndReassemble(benchmark::State& state) {
    Bytes opened(ostrel::Packet::maxSize);
    reassembleSealed(state, [&](ostrel::SecureReceiver& receiver, ostrel::FrameAssembler& assembler, const Bytes& datagram) {
        const auto length = receiver.openInto(*ostrel::Envelope::transportBody(datagram), opened);
        return assembler.add(*ostrel::Packet::decodeVideo(std::span(opened).first(*length)), 0);
    });
}

// The receive path as it was: every datagram decoded, opened and read into
// buffers of its own.
void openAndReassembleEach(benchmark::State& state) {
    reassembleSealed(state, [](ostrel::SecureReceiver& receiver, ostrel::FrameAssembler& assembler, const Bytes& datagram) {
        const auto envelope = ostrel::Envelope::decode(datagram);
        const auto opened = receiver.open(envelope->body);
        auto packet = ostrel::Packet::decode(*opened);
        return assembler.add(std::get<ostrel::Packet::Video>(std::move(packet->value)).fragment, 0);
    });
}

constexpr std::int64_t sizes[] = {20'000, 200'000, 1'000'000};

void withSizes(benchmark::internal::Benchmark* b) {
    for (const auto size : sizes) b->Arg(size);
}

BENCHMARK(plainCopy)->Apply(withSizes);
BENCHMARK(fragment)->Apply(withSizes);
BENCHMARK(fragmentAndSeal)->Apply(withSizes);
BENCHMARK(fragmentAndSealEach)->Apply(withSizes);
BENCHMARK(rawSealOfPieces)->Apply(withSizes);
BENCHMARK(reassemble)->Apply(withSizes);
BENCHMARK(openAndReassemble)->Apply(withSizes);
BENCHMARK(openAndReassembleEach)->Apply(withSizes);

// Keeps each run's time (the median when repeated) and allocations for the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (!median && run.run_type != Run::RT_Iteration) continue;
            auto& entry = entries[run.run_name.str()];
            if (entry.median && !median) continue;
            entry = {run.GetAdjustedRealTime(), 0, median};
            if (const auto it = run.counters.find("allocs/frame"); it != run.counters.end()) entry.allocations = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printTable() const {
        std::printf("\n%-20s %10s %14s %14s\n", "per frame", "size", "x plain copy", "allocations");
        for (const char* name : {"plainCopy", "fragment", "fragmentAndSeal", "fragmentAndSealEach", "rawSealOfPieces", "reassemble",
                                 "openAndReassemble", "openAndReassembleEach"}) {
            for (const auto size : sizes) {
                const auto ours = entries.find(std::string(name) + "/" + std::to_string(size));
                const auto copy = entries.find("plainCopy/" + std::to_string(size));
                if (ours == entries.end() || copy == entries.end() || copy->second.time <= 0) continue;
                std::printf("%-20s %10lld %13.2fx %14.1f\n", name, static_cast<long long>(size),
                            ours->second.time / copy->second.time, ours->second.allocations);
            }
        }
        // The send and receive paths may allocate per frame, never per datagram:
        // a frame's allocations stay under the limit whatever its size.
        std::printf("\nallocations per frame, limit %.0f (a frame of 1 MB has %zu datagrams):\n", allocationLimit,
                    (std::size_t{1'000'000} + ostrel::Fragmenter::pieceSize - 1) / ostrel::Fragmenter::pieceSize);
        for (const char* name : {"fragmentAndSeal", "openAndReassemble"}) {
            for (const auto size : sizes) {
                const auto ours = entries.find(std::string(name) + "/" + std::to_string(size));
                if (ours == entries.end()) continue;
                const double made = ours->second.allocations;
                std::printf("%-20s %10lld %8.1f / %.0f  %s\n", name, static_cast<long long>(size), made, allocationLimit,
                            made <= allocationLimit ? "ok" : "OVER");
            }
        }
    }

    static constexpr double allocationLimit = 10;

private:
    struct Entry {
        double time = 0;
        double allocations = 0;
        bool median = false;
    };
    std::map<std::string, Entry> entries;
};

}  // namespace

int main(int argc, char** argv) {
    // The machine is shared with builds: repeat, interleave the repetitions and
    // compare medians. Options given on the command line come later and win.
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=5";
    std::string interleaving = "--benchmark_enable_random_interleaving=true";
    std::string aggregatesOnly = "--benchmark_report_aggregates_only=true";
    args.insert(args.begin() + 1, {repetitions.data(), interleaving.data(), aggregatesOnly.data()});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printTable();
    benchmark::Shutdown();
    return 0;
}
