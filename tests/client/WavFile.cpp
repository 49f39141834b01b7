/*
 * Reads 48 kHz WAV files into interleaved stereo floats and writes such floats out as 16-bit
 * stereo WAV. Reading loads the whole file, walks its chunks to find the format and the sound, and
 * decodes only after the walk, so the two may come in either order. Writing goes open, write as
 * often as needed, then close: the header's sizes depend on a running frame count, so close puts
 * the header down a second time.
 */
#include "tests/client/WavFile.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tessary_client {

namespace {

// Builds the value from the highest byte down, as WAV numbers are little-endian: bytes 80 BB 00 00
// give 0xBB80, which is 48000. The caller must make sure that four bytes exist at the offset.
std::uint32_t u32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}
std::uint16_t u16(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                      (static_cast<std::uint8_t>(bytes[at + 1]) << 8));
}
void put32(std::ofstream& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
}
void put16(std::ofstream& out, std::uint16_t value) {
    out.put(static_cast<char>(value & 0xFF));
    out.put(static_cast<char>(value >> 8));
}

}  // namespace

std::optional<std::vector<float>> readWav(const std::filesystem::path& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path.string();
        return std::nullopt;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
        error = path.string() + " is no WAV file";
        return std::nullopt;
    }
    std::uint16_t format = 0, channels = 0, bits = 0;
    std::uint32_t rate = 0;
    std::optional<std::pair<std::size_t, std::size_t>> data;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        const std::size_t size = u32(bytes, at + 4);
        const std::size_t body = at + 8;
        // Compared by subtraction, which can't wrap because the loop condition keeps body within
        // the file. A chunk claiming more than is left ends the walk, and what was found before it
        // still counts.
        if (size > bytes.size() - body) break;
        if (id == "fmt " && size >= 16) {
            format = u16(bytes, body);
            channels = u16(bytes, body + 2);
            rate = u32(bytes, body + 4);
            bits = u16(bytes, body + 14);
            if (format == 0xFFFE && size >= 26) format = u16(bytes, body + 24);  // the sub-format's code
        } else if (id == "data") {
            data = std::pair{body, size};
        }
        // Chunks are padded to even length and the size leaves the pad byte out: a size of 5 moves
        // on by 6.
        at = body + size + (size & 1);
    }
    // sox writes 32-bit integers unless told otherwise.
    const bool pcm16 = format == 1 && bits == 16, pcm32 = format == 1 && bits == 32, float32 = format == 3 && bits == 32;
    // Passing this also means that width and channels are not zero for the division below.
    if (!data || rate != 48000 || (channels != 1 && channels != 2) || !(pcm16 || pcm32 || float32)) {
        error = path.string() + " is not 48 kHz 16-bit, 32-bit or float PCM, mono or stereo";
        return std::nullopt;
    }
    const std::size_t width = bits / 8, frames = data->second / (width * channels);
    std::vector<float> out(frames * 2);
    for (std::size_t frame = 0; frame < frames; ++frame) {
        for (std::size_t channel = 0; channel < 2; ++channel) {
            // For mono the min picks channel 0 twice, so both sides get the same sample. In 16-bit
            // stereo, frame 3's right sample lies (3 * 2 + 1) * 2 = 14 bytes into the data.
            const std::size_t at = data->first + (frame * channels + std::min<std::size_t>(channel, channels - 1u)) * width;
            float sample = 0;
            if (pcm16) sample = static_cast<float>(static_cast<std::int16_t>(u16(bytes, at))) / 32768.0f;
            else if (pcm32)
                sample = static_cast<float>(static_cast<double>(static_cast<std::int32_t>(u32(bytes, at))) / 2147483648.0);
            else std::memcpy(&sample, bytes.data() + at, 4);
            out[frame * 2 + channel] = sample;
        }
    }
    return out;
}

bool WavWriter::open(const std::filesystem::path& path) {
    out_.open(path, std::ios::binary | std::ios::trunc);
    if (!out_) return false;
    header();
    return true;
}

// Always 44 bytes long, so rewriting it leaves the samples untouched. One second, 48000 frames,
// gives 192000 data bytes and a RIFF size of 192036, which omits the first 8 bytes. The last seek
// lets samples follow at the end.
void WavWriter::header() {
    const auto dataBytes = static_cast<std::uint32_t>(frames_ * 4);
    out_.seekp(0);
    out_.write("RIFF", 4);
    put32(out_, 36 + dataBytes);
    out_.write("WAVEfmt ", 8);
    put32(out_, 16);
    put16(out_, 1);
    put16(out_, 2);
    put32(out_, 48000);
    put32(out_, 48000 * 4);
    put16(out_, 4);
    put16(out_, 16);
    out_.write("data", 4);
    put32(out_, dataBytes);
    out_.seekp(0, std::ios::end);
}

void WavWriter::write(const std::vector<float>& samples) {
    for (float sample : samples) {
        // Clamped first, since a louder sample would not fit 16 bits: 1.5 becomes 32767.
        const auto value = static_cast<std::int16_t>(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767.0f));
        put16(out_, static_cast<std::uint16_t>(value));
    }
    frames_ += static_cast<std::int64_t>(samples.size() / 2);
}

void WavWriter::close() {
    if (!out_.is_open()) return;
    header();
    out_.close();
}

}  // namespace tessary_client
