// Microphone files as the scripted client reads them: the PCM kinds sound
// tools write, mono or stereo, and the README's own recipe.

#include "tests/client/WavFile.hpp"
#include "tests/support/ScratchFolder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

using tessary_client::readWav;

void put(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A WAV file of the given kind holding the samples (one channel after the
// other in each frame), with an extensible header when `extensible`.
std::string wav(std::uint16_t format, std::uint16_t bits, std::uint16_t channels, std::uint32_t rate,
                const std::vector<double>& samples, bool extensible = false) {
    std::string data;
    for (double sample : samples) {
        if (format == 3) {
            const float value = static_cast<float>(sample);
            std::uint32_t raw = 0;
            std::memcpy(&raw, &value, 4);
            put(data, raw, 4);
        } else {
            const double scale = bits == 16 ? 32768.0 : 2147483648.0;
            const auto value = static_cast<std::int64_t>(std::llround(sample * scale));
            put(data, static_cast<std::uint32_t>(value), bits / 8);
        }
    }
    std::string fmt;
    put(fmt, extensible ? 0xFFFE : format, 2);
    put(fmt, channels, 2);
    put(fmt, rate, 4);
    put(fmt, rate * channels * bits / 8u, 4);
    put(fmt, channels * bits / 8u, 2);
    put(fmt, bits, 2);
    if (extensible) {
        put(fmt, 22, 2);
        put(fmt, bits, 2);
        put(fmt, channels == 2 ? 3 : 4, 4);
        put(fmt, format, 2);
        fmt += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 14);
    }
    std::string file = "RIFF";
    put(file, static_cast<std::uint32_t>(4 + 8 + fmt.size() + 8 + data.size()), 4);
    file += "WAVEfmt ";
    put(file, static_cast<std::uint32_t>(fmt.size()), 4);
    file += fmt + "data";
    put(file, static_cast<std::uint32_t>(data.size()), 4);
    return file + data;
}

TEST(MicrophoneFile, SixteenAndThirtyTwoBitIntegersAndFloatsAreRead) {
    tessary_test::ScratchFolder folder;
    const std::vector<double> stereo = {0.5, -0.25, -1.0, 0.75};
    struct Case {
        const char* name;
        std::uint16_t format, bits, channels;
        bool extensible;
        std::vector<float> expected;
    };
    const std::vector<Case> cases = {
        {"16-bit", 1, 16, 2, false, {0.5f, -0.25f, -1.0f, 0.75f}},
        {"32-bit integer", 1, 32, 2, false, {0.5f, -0.25f, -1.0f, 0.75f}},
        {"32-bit integer, extensible", 1, 32, 2, true, {0.5f, -0.25f, -1.0f, 0.75f}},
        {"32-bit float", 3, 32, 2, false, {0.5f, -0.25f, -1.0f, 0.75f}},
        {"32-bit float, extensible", 3, 32, 2, true, {0.5f, -0.25f, -1.0f, 0.75f}},
        {"32-bit integer, mono", 1, 32, 1, false, {0.5f, 0.5f, -0.25f, -0.25f, -1.0f, -1.0f, 0.75f, 0.75f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = folder.path() / "in.wav";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << wav(c.format, c.bits, c.channels, 48000, stereo, c.extensible);
        std::string error;
        const auto samples = readWav(path, error);
        ASSERT_TRUE(samples) << error;
        ASSERT_EQ(samples->size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) EXPECT_NEAR((*samples)[i], c.expected[i], 1e-6) << i;
    }
    // What the client cannot play is refused with the reason.
    for (const auto& [format, bits, rate] : {std::tuple<std::uint16_t, std::uint16_t, std::uint32_t>{1, 8, 48000},
                                             {1, 16, 44100}, {3, 64, 48000}}) {
        const auto path = folder.path() / "bad.wav";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << wav(format, bits, 2, rate, {0.0, 0.0});
        std::string error;
        EXPECT_FALSE(readWav(path, error)) << bits << " bits at " << rate;
        EXPECT_NE(error.find("is not 48 kHz 16-bit, 32-bit or float PCM, mono or stereo"), std::string::npos) << error;
    }
}

// The README's recipe for a microphone file, as sox runs it, and sox's own
// default of 32-bit integers.
TEST(MicrophoneFile, TheRecipesFileIsReadWithItsTone) {
    if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
    tessary_test::ScratchFolder folder;
    for (const char* depth : {"-b 16 ", ""}) {
        SCOPED_TRACE(depth);
        const auto path = folder.path() / "voice.wav";
        const std::string command = std::string("sox -q -n -r 48000 -c 2 ") + depth + "'" + path.string() +
                                    "' synth 0.5 sine 440 vol 0.5";
        ASSERT_EQ(std::system(command.c_str()), 0);
        std::string error;
        const auto samples = readWav(path, error);
        ASSERT_TRUE(samples) << error;
        ASSERT_EQ(samples->size(), 48000u);
        float peak = 0;
        for (float sample : *samples) peak = std::max(peak, std::fabs(sample));
        EXPECT_NEAR(peak, 0.5f, 0.01f);
    }
}

}  // namespace
