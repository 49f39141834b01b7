#pragma once

#include "Ostrel/Wire/Bytes.hpp"

#include <cstdint>
#include <optional>

namespace ostrel {

// Puts one blob together strictly in order: only the chunk that continues the
// data is kept, so that losses, repeats and reordering need no bookkeeping.
class BlobReceiver {
public:
    // Room reserved up front; beyond it the data grows only as it arrives.
    static constexpr std::int64_t maxReserve = 8'000'000;

    // None unless 1 <= total <= Blob::maxBytes.
    static std::optional<BlobReceiver> make(std::uint16_t id, std::int64_t total);

    // Takes one chunk and returns `received` afterwards.
    std::int64_t add(std::int64_t offset, ByteView payload);

    std::uint16_t id() const { return id_; }
    std::int64_t total() const { return total_; }
    std::int64_t received() const { return static_cast<std::int64_t>(data_.size()); }
    bool isComplete() const { return received() == total_; }
    const Bytes& data() const { return data_; }
    Bytes takeData() { return std::move(data_); }

private:
    BlobReceiver(std::uint16_t id, std::int64_t total) : id_(id), total_(total) {}

    std::uint16_t id_;
    std::int64_t total_;
    Bytes data_;
};

}  // namespace ostrel
