#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ostrel {

enum class SampleType : std::uint8_t { float32, int16 };

// How PCM samples are laid out: interleaved in one buffer, or planar with one
// buffer per channel.
struct PcmFormat {
    double sampleRate = 0;
    int channels = 0;
    bool interleaved = false;
    SampleType sampleType = SampleType::float32;

    friend bool operator==(const PcmFormat&, const PcmFormat&) = default;
};

// A block of PCM samples that carries its format, so that code made for one
// format can refuse another. Holds room for `frameCapacity` frames, of which the
// first `frameLength` are valid.
class PcmBuffer {
public:
    // Nothing for a format without channels or with a rate that is not positive.
    static std::optional<PcmBuffer> make(const PcmFormat& format, std::size_t frameCapacity);

    const PcmFormat& format() const { return format_; }
    std::size_t frameCapacity() const { return frameCapacity_; }
    std::size_t frameLength() const { return frameLength_; }
    // Cut to the capacity.
    void setFrameLength(std::size_t frames);

    // One buffer per channel when planar, one in all when interleaved.
    std::size_t bufferCount() const;
    // The samples of one buffer, room for the whole capacity; empty when the
    // samples are of another type or there is no such buffer.
    std::span<float> floatData(std::size_t buffer);
    std::span<const float> floatData(std::size_t buffer) const;
    std::span<std::int16_t> int16Data(std::size_t buffer);
    std::span<const std::int16_t> int16Data(std::size_t buffer) const;

private:
    PcmBuffer(const PcmFormat& format, std::size_t frameCapacity);

    PcmFormat format_;
    std::size_t frameCapacity_;
    std::size_t frameLength_ = 0;
    std::vector<std::vector<float>> floats_;
    std::vector<std::vector<std::int16_t>> ints_;
};

}  // namespace ostrel
