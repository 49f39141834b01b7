// A 20 MB file copied on the client and pasted here: the client's link offers
// it, the host's link fetches it in acknowledged chunks over an in-memory
// channel (every packet encoded and decoded), and the pasteboard writer puts
// it into a new folder; against writing the same bytes to disk directly.

#include "RatioReporter.hpp"

#include "Ostrel/Clipboard/ClipboardLink.hpp"
#include "Ostrel/Clipboard/CopiedFiles.hpp"
#include "Ostrel/Messages/HostMessage.hpp"
#include "Ostrel/Messages/MessageAssembler.hpp"
#include "Platform/Codec/Crypto.hpp"
#include "Platform/Desktop/Pasteboard.hpp"
#include "Platform/Dispatch/VirtualDispatcher.hpp"
#include "Vorlane/Clipboard/MacClipboard.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using ostrel::Bytes;
using ostrel::ClipboardLink;
using ostrel::Packet;

// Times a paste through two connected clipboard links and compares it with a plain write of the
// same random bytes. The paste benchmark wires a client and a host link to two in-memory queues;
// an offer from the client makes the host fetch, the client then supplies the payload, and the
// host applies it to a pasteboard. A loop drains both queues in turn and moves a simulated clock
// on only when both are empty, so no real time is spent waiting for timers.
constexpr std::size_t fileSize = 20'000'000;

// A temporary folder that lives as long as the object. mkdtemp replaces the trailing X characters
// in place, which is why the pattern is a mutable string and root is taken from it afterwards. The
// destructor uses the error_code form of remove_all so that a failed removal does not throw.
struct Scratch {
    fs::path root;
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "tessary-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        root = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

// Generated on the first call and kept for the whole process, so both benchmarks write identical
// bytes.
const Bytes& contents() {
    static const Bytes bytes = platform::crypto::randomBytes(fileSize);
    return bytes;
}

void writeWhole(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// One link's outgoing packets, delivered in order to the other side.
struct Channel {
    std::deque<Packet> packets;
};

// Empties the channel into one link, including packets added to it while it runs. Message
// fragments go through the assembler, and the link sees a message only once it is whole and
// decodes; other packets, acknowledgements among them, go straight to handle.
void deliver(Channel& channel, ClipboardLink& to, ostrel::MessageAssembler& assembler, Channel& back, double now) {
    while (!channel.packets.empty()) {
        auto packet = *Packet::decode(channel.packets.front().encode());
        channel.packets.pop_front();
        if (const auto* message = packet.as<Packet::Message>()) {
            auto receipt = assembler.receive(message->fragment);
            // Queued before the message is acted on, so the acknowledgement travels ahead of any
            // packets the link sends in response.
            if (receipt.acknowledge) back.packets.push_back(Packet(Packet::MessageAck{message->fragment.messageID}));
            if (receipt.whole)
                if (auto decoded = ostrel::HostMessage::decode(*receipt.whole)) to.receive(*decoded);
        } else {
            to.handle(packet, now);
        }
    }
}

void pasteOverTheLink(benchmark::State& state) {
    Scratch scratch;
    const auto source = scratch.root / "copied.bin";
    writeWhole(source, contents());
    auto board = platform::MemoryPasteboard::named("bench");
    platform::VirtualDispatcher dispatcher;  // nothing here is measured
    vorlane::MacClipboard clipboard(board, scratch.root / "shared", {dispatcher.taskPool(), dispatcher.main()});
    // Declared outside the loop, so the fresh links of each iteration go on counting instead of
    // starting again with the IDs of the paste before.
    std::uint16_t clientIDs = 1, hostIDs = 30000;
    for (auto _ : state) {
        ClipboardLink client([&] { return clientIDs++; });
        ClipboardLink host([&] { return hostIDs++; });
        ostrel::MessageAssembler clientMessages, hostMessages;
        Channel toHost, toClient;
        std::optional<std::string> pasted;
        // Simulated seconds, restarted for each paste. The callbacks capture it by reference and
        // so see the current value.
        double now = 0;
        client.send = [&](const Packet& p) { toHost.packets.push_back(p); };
        host.send = [&](const Packet& p) { toClient.packets.push_back(p); };
        // The payload is built from the source file only when asked for, inside the timed loop, so
        // that work counts towards the paste.
        client.onPayloadWanted = [&](std::uint16_t id) {
            client.supply(id, ostrel::CopiedFiles::payload({source}, std::nullopt), now);
        };
        host.onOffer = [&](const ostrel::ClipboardOffer& offer) { host.fetch(offer, 100'000'000, now); };
        host.onPayload = [&](const ostrel::ClipboardOffer&, Bytes data) { pasted = clipboard.apply(data); };
        client.copied(std::nullopt, ClipboardLink::RichPart{ostrel::ClipboardOffer::Kind::files,
                                                            static_cast<std::int64_t>(fileSize) + 1000, {"copied.bin"}},
                      now);
        while (!pasted) {
            deliver(toHost, host, hostMessages, toClient, now);
            deliver(toClient, client, clientMessages, toHost, now);
            // Time stands still while packets flow. With both queues empty only a tick can bring
            // new traffic, so the clock jumps 0.2 s; a transfer that stays stuck is given up after
            // about 300 such jumps.
            if (toHost.packets.empty() && toClient.packets.empty()) {
                now += 0.2;
                client.tick(now);
                host.tick(now);
                if (now > 60) {
                    state.SkipWithError("the transfer did not finish");
                    return;
                }
            }
        }
        benchmark::DoNotOptimize(pasted);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(fileSize));
}

void writeDirectly(benchmark::State& state) {
    Scratch scratch;
    int n = 0;
    for (auto _ : state) {
        // The two names alternate, so each write creates a new file: the first pass writes
        // direct-0 and removes direct-1, which does not exist yet, and the second writes direct-1
        // and removes direct-0. The increment here must come before the removal below reads n.
        const auto target = scratch.root / ("direct-" + std::to_string(n++ % 2));
        writeWhole(target, contents());
        fs::remove(scratch.root / ("direct-" + std::to_string(n % 2)));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(fileSize));
}

BENCHMARK(pasteOverTheLink)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(writeDirectly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (!tessary_bench::initialize(argc, argv)) return 1;
    tessary_bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // UseRealTime appends "/real_time" to the reported names, so these strings must carry it to
    // match.
    reporter.printRatio("20 MB file pasted over the link / direct write", "pasteOverTheLink/real_time", "writeDirectly/real_time",
                        12.0);
    benchmark::Shutdown();
    return 0;
}
