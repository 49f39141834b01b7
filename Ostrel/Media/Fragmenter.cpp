#include "Ostrel/Media/Fragmenter.hpp"

#include "Ostrel/Wire/ByteWriter.hpp"
#include "Ostrel/Wire/PacketType.hpp"

#include <algorithm>

namespace ostrel::Fragmenter {

// Writes the `video` packet form directly so that each datagram is one exact
// allocation and the payload is copied once, straight from the frame.
std::vector<Bytes> datagrams(std::uint32_t frameID, bool isKeyframe, std::uint64_t captureTimeNanos, ByteView frame) {
    const std::size_t pieces = frame.empty() ? 1 : (frame.size() + pieceSize - 1) / pieceSize;
    if (pieces > maxPieces) return {};
    std::vector<Bytes> out;
    out.reserve(pieces);
    for (std::size_t i = 0; i < pieces; ++i) {
        const std::size_t start = i * pieceSize;
        const std::size_t length = std::min(pieceSize, frame.size() - start);
        ByteWriter w(VideoFragment::headerSize + length);
        w.u8(static_cast<std::uint8_t>(PacketType::video));
        w.u32(frameID);
        w.u16(static_cast<std::uint16_t>(i));
        w.u16(static_cast<std::uint16_t>(pieces));
        w.u8(isKeyframe ? 1 : 0);
        w.u64(captureTimeNanos);
        w.bytes(frame.subspan(start, length));
        out.push_back(w.take());
    }
    return out;
}

}  // namespace ostrel::Fragmenter
