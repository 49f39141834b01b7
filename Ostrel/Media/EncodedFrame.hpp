#pragma once

#include "Ostrel/Wire/Bytes.hpp"

#include <cstddef>
#include <optional>
#include <vector>

namespace ostrel {

// One compressed video frame as the encoder hands it over. Its byte form: a set
// count (1 byte), each set as a 2-byte length and its bytes, then the picture data
// to the end.
struct EncodedFrame {
    static constexpr std::size_t maxParameterSets = 255;
    static constexpr std::size_t maxParameterSetSize = 65535;

    std::vector<Bytes> parameterSets;  // each without a start code; filled on keyframes
    Bytes nalData;                     // the picture's bytes

    // Nothing when there are more sets than the count byte holds or a set is longer
    // than its length field: cutting either would give the client a frame it cannot
    // decode, so the caller asks the encoder for another keyframe instead.
    std::optional<Bytes> serialize() const;
    static std::optional<EncodedFrame> parse(ByteView bytes);

    friend bool operator==(const EncodedFrame&, const EncodedFrame&) = default;
};

}  // namespace ostrel
