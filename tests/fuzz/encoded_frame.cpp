// Encoded frame parsing must never read out of bounds, and whatever it accepts
// must serialise back to the same bytes and parse again to the same frame.
#include "Ostrel/Media/EncodedFrame.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ostrel::ByteView input(data, size);
    const auto frame = ostrel::EncodedFrame::parse(input);
    if (!frame) return 0;
    const auto bytes = frame->serialize();
    if (!bytes || !std::equal(bytes->begin(), bytes->end(), input.begin(), input.end())) __builtin_trap();
    const auto again = ostrel::EncodedFrame::parse(*bytes);
    if (!again || *again != *frame) __builtin_trap();
    return 0;
}
