#pragma once

#include "Ostrel/Wire/Bytes.hpp"
#include "Ostrel/Wire/Envelope.hpp"
#include "Ostrel/Wire/VideoFragment.hpp"
#include "Ostrel/Wire/Wire.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrel::Fragmenter {

// What one sealed datagram leaves for a piece of the frame once the transport
// overhead and the video header are taken off.
inline constexpr std::size_t pieceSize = Wire::maxDatagramSize - Envelope::transportOverhead - VideoFragment::headerSize;  // 1157
inline constexpr std::size_t maxPieces = 65535;
inline constexpr std::size_t maxFrameSize = maxPieces * pieceSize;  // 75,823,995

// The frame's `video` packets in index order, each one datagram once sealed; every
// one but the last is exactly 1175 bytes. Empty when the frame needs more pieces
// than the count field can hold: such a frame is not sent.
std::vector<Bytes> datagrams(std::uint32_t frameID, bool isKeyframe, std::uint64_t captureTimeNanos, ByteView frame);

}  // namespace ostrel::Fragmenter
