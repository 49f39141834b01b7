// Clipboard payload decoding must never read out of bounds, and its byte form is
// canonical: whatever it accepts encodes back to exactly the same bytes.
#include "Ostrel/Clipboard/ClipboardPayload.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ostrel::ByteView input(data, size);
    const auto payload = ostrel::ClipboardPayload::decode(input);
    if (!payload) return 0;
    const auto bytes = payload->encode();
    if (!bytes || !std::equal(bytes->begin(), bytes->end(), input.begin(), input.end())) __builtin_trap();
    if (ostrel::ClipboardPayload::decode(*bytes) != payload) __builtin_trap();
    return 0;
}
