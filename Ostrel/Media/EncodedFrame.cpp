/*
 * Packs a compressed frame with its parameter sets into one byte block and unpacks it again. The
 * picture data has no length field, so it must come last and parse() takes whatever is left as
 * picture data, even nothing.
 */
#include "Ostrel/Media/EncodedFrame.hpp"

#include "Ostrel/Wire/ByteReader.hpp"
#include "Ostrel/Wire/ByteWriter.hpp"

namespace ostrel {

std::optional<Bytes> EncodedFrame::serialize() const {
    if (parameterSets.size() > maxParameterSets) return std::nullopt;
    // Adds up the exact size first: 1 count byte, 2 length bytes for each set, and the contents.
    std::size_t size = 1 + nalData.size();
    for (const auto& set : parameterSets) {
        if (set.size() > maxParameterSetSize) return std::nullopt;
        size += 2 + set.size();
    }
    ByteWriter w(size);
    w.u8(static_cast<std::uint8_t>(parameterSets.size()));
    for (const auto& set : parameterSets) {
        w.u16(static_cast<std::uint16_t>(set.size()));
        w.bytes(set);
    }
    w.bytes(nalData);
    return w.take();
}

std::optional<EncodedFrame> EncodedFrame::parse(ByteView bytes) {
    ByteReader r(bytes);
    const auto count = r.u8();
    if (!count) return std::nullopt;
    EncodedFrame frame;
    frame.parameterSets.reserve(*count);
    // The count is at most 255, so the 8-bit index reaches it without wrapping.
    for (std::uint8_t i = 0; i < *count; ++i) {
        const auto length = r.u16();
        if (!length) return std::nullopt;
        auto set = r.bytes(*length);
        if (!set) return std::nullopt;
        frame.parameterSets.push_back(std::move(*set));
    }
    frame.nalData = r.rest();
    return frame;
}

}  // namespace ostrel
