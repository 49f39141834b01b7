#pragma once

#include "Ostrel/Wire/Bytes.hpp"

#include <cstddef>
#include <cstdint>

namespace ostrel {

// One datagram's piece of an encoded frame.
struct VideoFragment {
    // The type byte and the fields before the payload.
    static constexpr std::size_t headerSize = 18;

    std::uint32_t frameID = 0;
    std::uint16_t index = 0;  // 0 to count - 1
    std::uint16_t count = 0;
    bool isKeyframe = false;
    std::uint64_t captureTimeNanos = 0;
    Bytes payload;

    friend bool operator==(const VideoFragment&, const VideoFragment&) = default;
};

// The same read in place: the payload points into the packet it came from, so
// that a receiver copies each piece once, into its frame.
struct VideoFragmentView {
    std::uint32_t frameID = 0;
    std::uint16_t index = 0;
    std::uint16_t count = 0;
    bool isKeyframe = false;
    std::uint64_t captureTimeNanos = 0;
    ByteView payload;
};

}  // namespace ostrel
