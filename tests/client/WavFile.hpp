#pragma once

// 48 kHz stereo WAV files for the scripted client's sound: what the host sends
// is written as 16-bit PCM that any player reads; a microphone file is read
// from 16-bit, 32-bit or float PCM, mono or stereo, at 48 kHz.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tessary_client {

// Interleaved stereo floats, or nothing (with the reason) when the file is no
// 48 kHz PCM WAV.
std::optional<std::vector<float>> readWav(const std::filesystem::path& path, std::string& error);

class WavWriter {
public:
    bool open(const std::filesystem::path& path);
    // Interleaved stereo floats.
    void write(const std::vector<float>& samples);
    // Puts the sizes into the header.
    void close();
    std::int64_t frames() const { return frames_; }

private:
    void header();
    std::ofstream out_;
    std::int64_t frames_ = 0;
};

}  // namespace tessary_client
