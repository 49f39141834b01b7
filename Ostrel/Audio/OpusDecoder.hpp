#pragma once

#include "Ostrel/Audio/PcmBuffer.hpp"
#include "Ostrel/Wire/Bytes.hpp"
#include "Platform/Codec/Opus.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace ostrel {

// Decodes Opus packets into 48 kHz stereo buffers in AudioFormat::pcm. Takes no
// lock; its user serialises the calls.
class OpusDecoder {
public:
    static constexpr std::size_t outputFrames = 1920;

    // Nothing when the Opus stream or the converter cannot be made.
    static std::optional<OpusDecoder> make();

    // Decodes through the given converter (a null one decodes nothing).
    explicit OpusDecoder(std::unique_ptr<platform::OpusToPcmConverter> converter);

    // Nothing for an empty packet, one over AudioFormat::maxPacketBytes, a codec
    // failure or a packet that gives no sound.
    std::optional<PcmBuffer> decode(ByteView packet);

private:
    std::unique_ptr<platform::OpusToPcmConverter> converter_;
    std::vector<float> interleaved_;
};

}  // namespace ostrel
