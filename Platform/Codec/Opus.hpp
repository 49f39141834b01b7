#pragma once

// The audio converter that codes Opus. Only this layer talks to the codec
// library; callers hand it interleaved float samples of one packet.

#include "Platform/Codec/Bytes.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <span>

namespace platform {

// An Opus stream: its sample rate, channel count and frames in every packet.
struct OpusStreamFormat {
    double sampleRate = 0;
    int channels = 0;
    int framesPerPacket = 0;

    friend bool operator==(const OpusStreamFormat&, const OpusStreamFormat&) = default;
};

// Nothing when the codec cannot carry such a stream (a rate it does not run at,
// more than two channels, a packet length that is no Opus frame duration).
std::optional<OpusStreamFormat> makeOpusStreamFormat(double sampleRate, int channels, int framesPerPacket);

// PCM to Opus.
class PcmToOpusConverter {
public:
    virtual ~PcmToOpusConverter() = default;

    // The largest packet the converter can put out.
    virtual std::size_t maximumOutputPacketSize() const = 0;

    // One packet's interleaved samples (framesPerPacket × channels) to one
    // packet of at most `maxBytes`; nothing when the codec fails.
    virtual std::optional<Bytes> convert(std::span<const float> interleaved, std::size_t maxBytes) = 0;

    // Nothing when the codec refuses the format or the bit rate (bits per second).
    static std::unique_ptr<PcmToOpusConverter> make(const OpusStreamFormat& format, int bitRate);
};

// Opus to PCM.
class OpusToPcmConverter {
public:
    virtual ~OpusToPcmConverter() = default;

    // One packet into `interleaved`, which has room for out.size() / channels
    // frames; the number of frames decoded, or nothing when the codec fails.
    virtual std::optional<std::size_t> convert(ByteView packet, std::span<float> interleaved) = 0;

    static std::unique_ptr<OpusToPcmConverter> make(const OpusStreamFormat& format);
};

}  // namespace platform
