// Drives a frame assembler with a script of packets, clock steps, loss-report
// calls and resets. Whatever it hands out must come strictly in frame order from a
// keyframe on, and frames it hands out that parse as encoded frames must serialise
// back to their bytes.
//
// Script: an operation byte, then its operands.
//   op % 4 == 0: 2-byte length and that many bytes of one packet, added when it is video
//   op % 4 == 1: 1 byte of milliseconds to move the clock on, then a tick
//   op % 4 == 2: a loss-report call
//   op == 3: 1 byte, the gap wait in milliseconds; op == 7: reset; other op % 4 == 3: nothing
#include "Ostrel/Media/EncodedFrame.hpp"
#include "Ostrel/Media/FrameAssembler.hpp"
#include "Ostrel/Wire/Packet.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace {

constexpr std::uint64_t ms = 1'000'000;

struct Checker {
    std::optional<std::uint32_t> last;

    void check(const ostrel::FrameAssembler::Result& result) {
        if (result.frames.empty() != (result.frame() == nullptr)) __builtin_trap();
        for (const auto& frame : result.frames) {
            if (last ? frame.frameID <= *last : !frame.isKeyframe) __builtin_trap();
            last = frame.frameID;
            const auto parsed = ostrel::EncodedFrame::parse(frame.data);
            if (!parsed) continue;
            const auto bytes = parsed->serialize();
            if (!bytes || *bytes != frame.data || ostrel::EncodedFrame::parse(*bytes) != parsed) __builtin_trap();
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ostrel::ByteView script(data, size);
    ostrel::FrameAssembler assembler;
    Checker checker;
    std::uint64_t now = 0;
    std::size_t at = 0;
    const auto next = [&]() -> std::uint8_t { return at < script.size() ? script[at++] : 0; };

    while (at < script.size()) {
        const std::uint8_t op = next();
        switch (op % 4) {
            case 0: {
                const std::size_t length = static_cast<std::size_t>(next()) << 8 | next();
                const auto bytes = script.subspan(at, std::min(length, script.size() - at));
                at += bytes.size();
                auto packet = ostrel::Packet::decode(bytes);
                if (packet && packet->as<ostrel::Packet::Video>()) {
                    checker.check(assembler.add(std::get<ostrel::Packet::Video>(std::move(packet->value)).fragment, now));
                }
                break;
            }
            case 1:
                now += next() * ms;
                checker.check(assembler.tick(now));
                break;
            case 2:
                for (const auto& entry : assembler.missing(now, 20 * ms, 5 * ms)) {
                    if (checker.last && entry.frameID <= *checker.last) __builtin_trap();
                    if (entry.indices.size() > 255 || !std::is_sorted(entry.indices.begin(), entry.indices.end())) {
                        __builtin_trap();
                    }
                }
                break;
            default:
                if (op == 3) assembler.setGapWaitNanos(next() * ms);
                if (op == 7) {
                    assembler.reset();
                    checker.last.reset();
                }
                break;
        }
    }
    return 0;
}
