#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ostrel {

// Remembers which of the last 2048 counters up to the highest seen have been
// accepted. Counter c owns bit position c mod 2048.
class ReplayWindow {
public:
    static constexpr std::uint64_t size = 2048;

    // Whether a packet with counter c may be opened: any counter above the highest,
    // or one at most 2047 below it that was not seen yet.
    bool mayAccept(std::uint64_t c) const;
    // Marks c as seen; call only after the packet has authenticated.
    void record(std::uint64_t c);

    std::uint64_t highest() const { return highest_; }
    bool sawAny() const { return sawAny_; }

    friend bool operator==(const ReplayWindow&, const ReplayWindow&) = default;

private:
    static constexpr std::size_t wordCount = size / 64;

    bool isSet(std::uint64_t c) const { return (bits_[word(c)] >> (c % 64)) & 1u; }
    void set(std::uint64_t c) { bits_[word(c)] |= std::uint64_t{1} << (c % 64); }
    void clear(std::uint64_t c) { bits_[word(c)] &= ~(std::uint64_t{1} << (c % 64)); }
    static std::size_t word(std::uint64_t c) { return static_cast<std::size_t>((c / 64) % wordCount); }

    std::uint64_t highest_ = 0;
    bool sawAny_ = false;
    std::array<std::uint64_t, wordCount> bits_{};
};

}  // namespace ostrel
