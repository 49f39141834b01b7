#pragma once

#include "Ostrel/Audio/PcmBuffer.hpp"
#include "Platform/Codec/Opus.hpp"

#include <cstddef>
#include <optional>

namespace ostrel::AudioFormat {

// The one audio format of the wire: Opus packets of 20 ms of 48 kHz stereo.
inline constexpr double sampleRate = 48000.0;
inline constexpr int channels = 2;
inline constexpr std::size_t packetFrames = 960;
inline constexpr int packetMilliseconds = 20;
inline constexpr std::size_t maxPacketBytes = 1100;

// The PCM side: 32-bit float, 48 kHz, two channels, one buffer per channel.
inline constexpr PcmFormat pcm{sampleRate, channels, false, SampleType::float32};

// The Opus stream; nothing when the codec cannot carry it.
const std::optional<platform::OpusStreamFormat>& opus();

}  // namespace ostrel::AudioFormat
