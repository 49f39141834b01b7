#pragma once

#include "Ostrel/Audio/PcmBuffer.hpp"
#include "Ostrel/Wire/Bytes.hpp"
#include "Platform/Codec/Opus.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace ostrel {

// Encodes 960-frame buffers in AudioFormat::pcm as Opus packets at a set bit
// rate. Takes no lock; its user serialises the calls.
class OpusEncoder {
public:
    // Nothing when the Opus stream or the converter cannot be made.
    static std::optional<OpusEncoder> make(int bitRate);

    // Encodes through the given converter (a null one encodes nothing).
    explicit OpusEncoder(std::unique_ptr<platform::PcmToOpusConverter> converter);

    // One packet of 1 to AudioFormat::maxPacketBytes bytes, or nothing for a
    // buffer of another format or length, or when the codec fails.
    std::optional<Bytes> encode(const PcmBuffer& buffer);

private:
    std::unique_ptr<platform::PcmToOpusConverter> converter_;
    std::vector<float> interleaved_;
};

}  // namespace ostrel
