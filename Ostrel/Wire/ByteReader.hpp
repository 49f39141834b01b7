#pragma once

#include "Ostrel/Wire/Bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace ostrel {

// Reads big-endian integers and byte runs from a view. Every read yields nothing
// and leaves the position where it was when too few bytes remain. The reader does
// not own the bytes: the caller keeps them alive while reading.
class ByteReader {
public:
    explicit ByteReader(ByteView data) : data_(data) {}

    std::optional<std::uint8_t> u8() {
        if (remaining() < 1) return std::nullopt;
        return data_[position_++];
    }
    std::optional<std::uint16_t> u16() { return readBigEndian<std::uint16_t>(); }
    std::optional<std::uint32_t> u32() { return readBigEndian<std::uint32_t>(); }
    std::optional<std::uint64_t> u64() { return readBigEndian<std::uint64_t>(); }

    std::optional<Bytes> bytes(std::ptrdiff_t count) {
        if (count < 0 || static_cast<std::size_t>(count) > remaining()) return std::nullopt;
        const auto start = data_.begin() + static_cast<std::ptrdiff_t>(position_);
        Bytes out(start, start + count);
        position_ += static_cast<std::size_t>(count);
        return out;
    }

    Bytes rest() {
        Bytes out(data_.begin() + static_cast<std::ptrdiff_t>(position_), data_.end());
        position_ = data_.size();
        return out;
    }

    std::size_t remaining() const { return data_.size() - position_; }
    std::size_t position() const { return position_; }
    bool atEnd() const { return position_ == data_.size(); }

private:
    template <typename T>
    std::optional<T> readBigEndian() {
        if (remaining() < sizeof(T)) return std::nullopt;
        T value = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>((value << 8) | data_[position_ + i]);
        position_ += sizeof(T);
        return value;
    }

    ByteView data_;
    std::size_t position_ = 0;
};

}  // namespace ostrel
