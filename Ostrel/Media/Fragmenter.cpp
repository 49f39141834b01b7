#include "Ostrel/Media/Fragmenter.hpp"

#include "Ostrel/Wire/PacketType.hpp"

#include <cstring>

namespace ostrel::Fragmenter {

namespace {

std::uint8_t* putBigEndian(std::uint8_t* at, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) *at++ = static_cast<std::uint8_t>(value >> (8 * i));
    return at;
}

}  // namespace

// Writes the `video` packet form straight into one block, so that the payload
// is copied once, from the frame, and the whole frame is one allocation.
Packets datagrams(std::uint32_t frameID, bool isKeyframe, std::uint64_t captureTimeNanos, ByteView frame) {
    const std::size_t pieces = frame.empty() ? 1 : (frame.size() + pieceSize - 1) / pieceSize;
    if (pieces > maxPieces) return {};
    Bytes block(pieces * VideoFragment::headerSize + frame.size());
    std::uint8_t* at = block.data();
    for (std::size_t i = 0; i < pieces; ++i) {
        const std::size_t start = i * pieceSize;
        const std::size_t length = std::min(pieceSize, frame.size() - start);
        *at++ = static_cast<std::uint8_t>(PacketType::video);
        at = putBigEndian(at, frameID, 4);
        at = putBigEndian(at, i, 2);
        at = putBigEndian(at, pieces, 2);
        *at++ = isKeyframe ? 1 : 0;
        at = putBigEndian(at, captureTimeNanos, 8);
        if (length != 0) std::memcpy(at, frame.data() + start, length);
        at += length;
    }
    return Packets(std::move(block), pieces);
}

}  // namespace ostrel::Fragmenter
