/*
 * Builds the Opus stream description on the first call and keeps that result, even a failed one,
 * for later calls.
 */
#include "Ostrel/Audio/AudioFormat.hpp"

namespace ostrel::AudioFormat {

const std::optional<platform::OpusStreamFormat>& opus() {
    static const std::optional<platform::OpusStreamFormat> format =
        platform::makeOpusStreamFormat(sampleRate, channels, int(packetFrames));
    return format;
}

}  // namespace ostrel::AudioFormat
