// Frames per second and per-picture latency of HEVCEncoder (submit to output
// on its thread) against x265 driven directly with the same settings and the
// same quantiser choice on the same pictures, already in x265's plane layout.

#include "Platform/Dispatch/AsioDispatcher.hpp"
#include "Platform/Display/VideoRateControl.hpp"
#include "Platform/Display/VideoX265.hpp"
#include "Vorlane/Screen/HEVCEncoder.hpp"
#include "Vorlane/Screen/TestFrame.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Measures one picture at a time through both encoders, each timing its own section with a steady
// clock. Both sides build the same pictures before timing starts, encode them in a cycle and hand
// their total to a shared table that keeps the fastest run per encoder and size. After the runs,
// main looks the pairs up by name and prints their ratio. With never more than one picture in
// flight, the frame rate is simply the inverse of the latency.
constexpr int fps = 60;
constexpr int pictureCount = 120;

// Both sides take their bit rate from here, so the comparison holds only while neither sets its
// own: 12000 for 1920 wide, 8000 for 1280.
int kbpsFor(int width) { return width >= 1920 ? 12000 : 8000; }

// The test pattern with a moving block of texture, so pictures cost more than flat bands.
std::vector<std::shared_ptr<platform::PixelBuffer>> pictures(int width, int height) {
    std::vector<std::shared_ptr<platform::PixelBuffer>> out;
    for (int step = 0; step < pictureCount; ++step) {
        auto picture = vorlane::makeTestFrame(width, height, step);
        // The block covers the second quarter of the height and a third of the width. It moves 8
        // pixels a step and wraps at the right edge: at width 1280, step 119 shifts it by 952, so
        // x = 400 lands on column 72. Values stay within 16 to 215 and fit a byte; x = 0, y = 180
        // gives 16 + 2520 % 200 = 136.
        for (int y = height / 4; y < height / 2; ++y)
            for (int x = 0; x < width / 3; ++x)
                picture->luma()[static_cast<std::size_t>(y) * picture->lumaStride() + static_cast<std::size_t>((x + step * 8) % width)] =
                    static_cast<std::uint8_t>(16 + (x * 7 + y * 13 + (x ^ y)) % 200);
        out.push_back(std::move(picture));
    }
    return out;
}

// The best run of each benchmark and size, for the ratio: other work on the
// machine only ever makes a run slower.
std::map<std::string, double> secondsPerPicture;

void record(benchmark::State& state, const std::string& name, double seconds) {
    const double n = static_cast<double>(state.iterations());
    state.counters["fps"] = n / seconds;
    state.counters["ms_per_picture"] = 1000 * seconds / n;
    // The first run of a name inserts its time; later repetitions find the entry and keep the
    // smaller one.
    auto [entry, added] = secondsPerPicture.try_emplace(name, seconds / n);
    if (!added) entry->second = std::min(entry->second, seconds / n);
}

void hevcEncoder(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const auto frames = pictures(width, height);
    platform::AsioDispatcher dispatcher;
    auto encoder = vorlane::HEVCEncoder::make(dispatcher, width, height, fps, kbpsFor(width), false);
    std::mutex mutex;
    std::condition_variable arrived;
    // Written by the encoder's callback and read by the waiting loop, both under the mutex.
    std::size_t outputs = 0;
    encoder->setOnEncoded([&](const vorlane::HEVCEncoder::Frame& frame, bool, std::uint64_t) {
        benchmark::DoNotOptimize(frame.nalData.data());
        std::lock_guard guard(mutex);
        ++outputs;
        arrived.notify_all();
    });
    using Clock = std::chrono::steady_clock;
    Clock::duration total{};
    std::int64_t step = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        // The pictures repeat after 120, but the timestamp keeps rising as step / fps, so the
        // encoder sees one continuous stream.
        encoder->encode(frames[static_cast<std::size_t>(step % pictureCount)], {step, fps}, 0);
        std::unique_lock guard(mutex);
        // Waits for this picture's own output before the next is submitted, which makes the time a
        // full submit-to-output latency. The count relies on exactly one callback per picture.
        arrived.wait(guard, [&] { return outputs == static_cast<std::size_t>(step) + 1; });
        total += Clock::now() - start;
        ++step;
    }
    record(state, "encoder " + std::to_string(width) + "x" + std::to_string(height), std::chrono::duration<double>(total).count());
}

void x265Direct(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const auto frames = pictures(width, height);
    // The same pictures with their chroma planes apart, as x265 takes them.
    struct Planar {
        std::vector<std::uint8_t> cb, cr;
    };
    // Splitting the interleaved chroma happens before the timed loop, so its cost is not charged
    // to x265.
    std::vector<Planar> planar(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto& picture = *frames[i];
        for (int y = 0; y < height / 2; ++y)
            for (int x = 0; x < width / 2; ++x) {
                const std::uint8_t* pair = picture.chroma() + static_cast<std::size_t>(y) * picture.chromaStride() + 2 * x;
                planar[i].cb.push_back(pair[0]);
                planar[i].cr.push_back(pair[1]);
            }
    }
    platform::ParamPtr param = platform::realTimeParameters(width, height);
    // A null param leads to a null encoder, so one check covers both failures.
    platform::EncoderPtr encoder(param ? x265_encoder_open(param.get()) : nullptr);
    if (!encoder) {
        state.SkipWithError("x265 did not open");
        return;
    }
    const std::int64_t bits = std::int64_t{kbpsFor(width)} * 1000;
    platform::VideoRateControl rate(width, height);
    rate.setAverageBitRate(bits);
    // One and a half times the average rate, counted in bytes: at 8,000,000 bits a second the
    // average is 1,000,000 bytes and this gives 3 * 8,000,000 / 16 = 1,500,000.
    rate.setDataRateLimit({3 * bits / 16, 1.0});
    rate.setFrameRate(fps);

    using Clock = std::chrono::steady_clock;
    Clock::duration total{};
    std::int64_t step = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const std::size_t index = static_cast<std::size_t>(step % pictureCount);
        const bool keyframe = step == 0;
        const double seconds = static_cast<double>(step) / fps;
        // Rate control is a loop: the quantiser is chosen before the encode from what was recorded
        // so far, and record below feeds back the size it led to. Both calls need the same
        // keyframe flag and time.
        const int quantiser = rate.quantiserFor(keyframe, seconds);
        x265_picture input, output;
        x265_picture_init(param.get(), &input);
        x265_picture_init(param.get(), &output);
        input.planes[0] = frames[index]->luma();
        input.planes[1] = planar[index].cb.data();
        input.planes[2] = planar[index].cr.data();
        input.stride[0] = frames[index]->lumaStride();
        // The split planes are packed without padding, so their stride is exactly half the width.
        input.stride[1] = input.stride[2] = width / 2;
        input.pts = step;
        input.sliceType = keyframe ? X265_TYPE_IDR : X265_TYPE_AUTO;
        // x265 takes a forceqp of 0 as leave to choose for itself, so the value is shifted by one:
        // quantiser 0 is passed as 1 and is still forced.
        input.forceqp = quantiser + 1;
        x265_nal* nals = nullptr;
        std::uint32_t count = 0;
        x265_encoder_encode(encoder.get(), &nals, &count, &input, &output);
        std::int64_t bytes = 0;
        for (std::uint32_t i = 0; i < count; ++i) bytes += nals[i].sizeBytes;
        rate.record(keyframe, quantiser, bytes, seconds);
        total += Clock::now() - start;
        ++step;
    }
    record(state, "x265 " + std::to_string(width) + "x" + std::to_string(height), std::chrono::duration<double>(total).count());
}

// Each size's two runs back to back, so both meet the same load.
BENCHMARK(hevcEncoder)->Args({1280, 720})->Iterations(600)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();
// 600 pictures are five passes over the 120 prepared ones, or ten seconds of video at 60 fps. Each
// of the three repetitions opens a new encoder and starts with a keyframe.
BENCHMARK(x265Direct)->Args({1280, 720})->Iterations(600)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(hevcEncoder)->Args({1920, 1080})->Iterations(600)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(x265Direct)->Args({1920, 1080})->Iterations(600)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const char* size : {"1280x720", "1920x1080"}) {
        // The keys must match the names built for record. A size is left out when either side has
        // no result, for instance when a filter excluded it.
        const auto encoder = secondsPerPicture.find(std::string("encoder ") + size);
        const auto direct = secondsPerPicture.find(std::string("x265 ") + size);
        if (encoder == secondsPerPicture.end() || direct == secondsPerPicture.end()) continue;
        std::printf("%s (best of 3): HEVCEncoder %.2f ms/picture (%.0f fps), x265 directly %.2f ms/picture (%.0f fps), ratio %.2f\n", size,
                    1000 * encoder->second, 1 / encoder->second, 1000 * direct->second, 1 / direct->second,
                    encoder->second / direct->second);
    }
    return 0;
}
