/*
 * Queues the left and right samples of accepted buffers side by side and copies full packets off
 * the front into new buffers. The two queues grow and shrink by the same counts, which lets
 * waitingFrames() read the left one alone.
 */
#include "Ostrel/Audio/AudioChunker.hpp"

#include "Ostrel/Audio/AudioFormat.hpp"

#include <algorithm>

namespace ostrel {

std::vector<PcmBuffer> AudioChunker::add(const PcmBuffer& buffer) {
    std::vector<PcmBuffer> chunks;
    const auto left = buffer.floatData(0);
    const auto right = buffer.floatData(1);
    if (buffer.format() != AudioFormat::pcm || left.empty() || right.empty()) {
        return chunks;
    }
    const std::size_t frames = buffer.frameLength();
    left_.insert(left_.end(), left.begin(), left.begin() + std::ptrdiff_t(frames));
    right_.insert(right_.end(), right.begin(), right.begin() + std::ptrdiff_t(frames));

    const std::size_t size = AudioFormat::packetFrames;
    std::size_t packed = 0;
    while (left_.size() - packed >= size) {
        auto chunk = PcmBuffer::make(AudioFormat::pcm, size);
        // On failure the loop stops with `packed` unmoved, so the uncopied frames stay queued for
        // the next call.
        if (!chunk) {
            break;
        }
        std::copy_n(left_.begin() + std::ptrdiff_t(packed), size, chunk->floatData(0).begin());
        std::copy_n(right_.begin() + std::ptrdiff_t(packed), size, chunk->floatData(1).begin());
        chunk->setFrameLength(size);
        chunks.push_back(std::move(*chunk));
        packed += size;
    }
    // With 1000 frames queued, one chunk of 960 leaves and 40 stay.
    left_.erase(left_.begin(), left_.begin() + std::ptrdiff_t(packed));
    right_.erase(right_.begin(), right_.begin() + std::ptrdiff_t(packed));
    return chunks;
}

}  // namespace ostrel
