#pragma once

#include "Ostrel/Wire/Bytes.hpp"
#include "Ostrel/Wire/Envelope.hpp"
#include "Ostrel/Wire/VideoFragment.hpp"
#include "Ostrel/Wire/Wire.hpp"

#include <algorithm>
#include <stdexcept>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrel::Fragmenter {

// What one sealed datagram leaves for a piece of the frame once the transport
// overhead and the video header are taken off.
inline constexpr std::size_t pieceSize = Wire::maxDatagramSize - Envelope::transportOverhead - VideoFragment::headerSize;  // 1157
inline constexpr std::size_t packetSize = VideoFragment::headerSize + pieceSize;                                      // 1175
inline constexpr std::size_t maxPieces = 65535;
inline constexpr std::size_t maxFrameSize = maxPieces * pieceSize;  // 75,823,995

// A frame's `video` packets, back to back in one block: every packet but the
// last is exactly `packetSize` bytes, so the block needs no index and a frame
// costs one allocation however many datagrams it makes.
class Packets {
public:
    Packets() = default;
    Packets(Bytes block, std::size_t count) : block_(std::move(block)), count_(count) {}

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // The packets' bytes together (what the statistics count as sent).
    std::size_t byteCount() const { return block_.size(); }
    ByteView operator[](std::size_t i) const {
        const std::size_t start = i * packetSize;
        return ByteView(block_).subspan(start, std::min(packetSize, block_.size() - start));
    }
    ByteView at(std::size_t i) const {
        if (i >= count_) throw std::out_of_range("Fragmenter::Packets");
        return (*this)[i];
    }
    ByteView back() const { return (*this)[count_ - 1]; }

    class Iterator {
    public:
        using value_type = ByteView;
        using difference_type = std::ptrdiff_t;
        Iterator() = default;
        Iterator(const Packets* packets, std::size_t i) : packets_(packets), i_(i) {}
        ByteView operator*() const { return (*packets_)[i_]; }
        Iterator& operator++() {
            ++i_;
            return *this;
        }
        Iterator operator++(int) {
            auto was = *this;
            ++i_;
            return was;
        }
        bool operator==(const Iterator& other) const { return i_ == other.i_; }

    private:
        const Packets* packets_ = nullptr;
        std::size_t i_ = 0;
    };
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, count_}; }

private:
    Bytes block_;
    std::size_t count_ = 0;
};

// The frame's `video` packets in index order, each one datagram once sealed; every
// one but the last is exactly 1175 bytes. Empty when the frame needs more pieces
// than the count field can hold: such a frame is not sent.
Packets datagrams(std::uint32_t frameID, bool isKeyframe, std::uint64_t captureTimeNanos, ByteView frame);

}  // namespace ostrel::Fragmenter
