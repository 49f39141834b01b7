#pragma once

#include "Ostrel/Audio/PcmBuffer.hpp"

#include <vector>

namespace ostrel {

// Cuts captured sound in AudioFormat::pcm into the 960-frame buffers the encoder
// takes; what does not fill a buffer waits for the next call.
class AudioChunker {
public:
    // Buffers of another format are dropped (an empty list).
    std::vector<PcmBuffer> add(const PcmBuffer& buffer);

    std::size_t waitingFrames() const { return left_.size(); }

private:
    std::vector<float> left_;
    std::vector<float> right_;
};

}  // namespace ostrel
