// The host's sound path per 20 ms piece (a captured block converted, chunked,
// Opus-encoded and sealed into a packet) against libopus encoding the same
// piece directly; and the microphone path's work from packet to frames queued
// on the device, against the playout target it adds to.
#include "Ostrel/Audio/AudioFormat.hpp"
#include "Ostrel/Audio/AudioPlayout.hpp"
#include "Ostrel/Audio/OpusEncoder.hpp"
#include "Ostrel/Security/SecureSender.hpp"
#include "Ostrel/Wire/Envelope.hpp"
#include "Platform/Audio/SimulatedAudioSystem.hpp"
#include "Platform/Codec/Crypto.hpp"
#include "Vorlane/Sound/AudioPlayer.hpp"
#include "Vorlane/Sound/AudioSender.hpp"

#include "bench/RatioReporter.hpp"

#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int frames = 960;

// Music-like test sound: two tones and a little noise, interleaved stereo.
const std::vector<float>& piece(std::size_t index) {
    static const std::vector<std::vector<float>> pieces = [] {
        std::vector<std::vector<float>> out(50, std::vector<float>(frames * 2));
        std::uint32_t noise = 1;
        for (std::size_t p = 0; p < out.size(); ++p)
            for (int i = 0; i < frames; ++i) {
                const double t = static_cast<double>(p * frames + static_cast<std::size_t>(i)) / 48000.0;
                noise = noise * 1664525u + 1013904223u;
                const float n = static_cast<float>(noise >> 8) / 16777216.0f - 0.5f;
                out[p][2 * i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 440 * t)) + 0.02f * n;
                out[p][2 * i + 1] = static_cast<float>(0.3 * std::sin(2 * M_PI * 660 * t)) - 0.02f * n;
            }
        return out;
    }();
    return pieces[index % pieces.size()];
}

// libopus with the host's settings, one piece at a time.
void rawOpus(benchmark::State& state) {
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &error);
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(vorlane::AudioSender::bitRate));
    opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(10));
    opus_encoder_ctl(encoder, OPUS_SET_VBR(1));
    opus_encoder_ctl(encoder, OPUS_SET_VBR_CONSTRAINT(1));
    std::vector<unsigned char> out(1500);
    std::size_t index = 0;
    for (auto _ : state) {
        const int bytes = opus_encode_float(encoder, piece(index++).data(), frames, out.data(),
                                            static_cast<opus_int32>(out.size()));
        benchmark::DoNotOptimize(bytes);
    }
    opus_encoder_destroy(encoder);
}

// The capture's block (interleaved floats, as the sound server delivers them)
// through the sender, each packet sealed and enveloped as the session sends it.
void soundPath(benchmark::State& state) {
    platform::crypto::Key32 key{};
    ostrel::SecureSender sealer(key);
    std::size_t sealed = 0;
    auto sender = vorlane::AudioSender::make(
        [&](const ostrel::Packet& packet) {
            if (auto body = sealer.seal(packet.encode())) sealed += ostrel::Envelope::transport(*body).encode().size();
        },
        [] { return std::uint64_t{1'700'000'000'000'000'000}; });
    std::vector<platform::SoundBuffer> blocks;
    for (std::size_t p = 0; p < 50; ++p) {
        platform::SoundBuffer block{platform::SoundFormat{48000, 2, true, true}, frames, {}};
        block.data.resize(frames * 8);
        std::memcpy(block.data.data(), piece(p).data(), block.data.size());
        blocks.push_back(std::move(block));
    }
    std::size_t index = 0;
    for (auto _ : state) sender->take(blocks[index++ % blocks.size()]);
    benchmark::DoNotOptimize(sealed);
}

// One microphone packet from arrival to its frames queued on the device, the
// device playing along (the simulated one, so only our work is timed).
void microphonePacket(benchmark::State& state) {
    auto system = platform::SimulatedAudioSystem::make();
    system->addDevice(platform::AudioDevice{5, "TessaryMicrophone_UID", "Tessary Microphone", 1, true});
    auto player = vorlane::AudioPlayer::make(system, std::string("TessaryMicrophone_UID"), "microphone", nullptr);
    player->start();
    auto encoder = ostrel::OpusEncoder::make(vorlane::AudioSender::bitRate);
    std::vector<ostrel::Bytes> packets;
    for (std::size_t p = 0; p < 50; ++p) {
        auto buffer = ostrel::PcmBuffer::make(ostrel::AudioFormat::pcm, frames);
        buffer->setFrameLength(frames);
        for (int i = 0; i < frames; ++i) {
            buffer->floatData(0)[static_cast<std::size_t>(i)] = piece(p)[2 * static_cast<std::size_t>(i)];
            buffer->floatData(1)[static_cast<std::size_t>(i)] = piece(p)[2 * static_cast<std::size_t>(i) + 1];
        }
        packets.push_back(*encoder->encode(*buffer));
    }
    std::uint32_t sequence = 0;
    for (auto _ : state) {
        ++sequence;
        player->received(sequence, packets[sequence % packets.size()], 10);
        state.PauseTiming();
        system->render(5, frames);  // the device plays one packet's time meanwhile
        state.ResumeTiming();
    }
}

// The playout target the microphone path waits for anyway: 40 ms.
void playoutTarget(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(ostrel::AudioPlayout().targetMilliseconds / 1000.0);
}

BENCHMARK(rawOpus);
BENCHMARK(soundPath);
BENCHMARK(microphonePacket);
BENCHMARK(playoutTarget)->UseManualTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    if (!tessary_bench::initialize(argc, argv)) return 1;
    tessary_bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nratios (time per 20 ms piece, ours / limit):\n");
    reporter.printRatio("sound path (convert, chunk, Opus, seal) / libopus", "soundPath", "rawOpus", 1.2);
    reporter.printRatio("microphone packet to device / playout target", "microphonePacket",
                        "playoutTarget/iterations:10/manual_time", 0.1);
    benchmark::Shutdown();
    return 0;
}
