#pragma once

#include "Ostrel/Wire/Bytes.hpp"

#include <cstddef>
#include <cstdint>

namespace ostrel {

// Appends big-endian integers and raw bytes to one growable buffer.
class ByteWriter {
public:
    ByteWriter() = default;
    explicit ByteWriter(std::size_t reserve) { buffer_.reserve(reserve); }

    void u8(std::uint8_t v) { buffer_.push_back(v); }
    void u16(std::uint16_t v) {
        buffer_.push_back(static_cast<std::uint8_t>(v >> 8));
        buffer_.push_back(static_cast<std::uint8_t>(v));
    }
    void u32(std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) buffer_.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    void u64(std::uint64_t v) {
        for (int shift = 56; shift >= 0; shift -= 8) buffer_.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    void bytes(ByteView data) { buffer_.insert(buffer_.end(), data.begin(), data.end()); }

    const Bytes& buffer() const { return buffer_; }
    std::size_t size() const { return buffer_.size(); }
    Bytes take() { return std::move(buffer_); }

private:
    Bytes buffer_;
};

}  // namespace ostrel
