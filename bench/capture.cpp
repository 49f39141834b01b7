// Cost of one captured picture (shared-memory read of the X server plus NV12
// conversion) against a plain copy of the same bytes.

#include "Platform/Capture.hpp"
#include "Platform/Display.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

struct Screen {
    std::unique_ptr<platform::Display> display;
    std::unique_ptr<platform::DisplayCapture> capture;
};

Screen makeScreen(int width, int height) {
    Screen screen;
    platform::Display::Parameters parameters;
    parameters.name = "Capture Bench";
    parameters.pixelWidth = width;
    parameters.pixelHeight = height;
    parameters.maxPixelsWide = parameters.maxPixelsHigh = 8192;
    parameters.vendor = 17234;
    parameters.product = 1;
    parameters.serial = static_cast<std::uint32_t>(width);
    screen.display = platform::Display::create(parameters);
    if (!screen.display || !screen.display->apply(width, height, 60, false)) return screen;
    std::string error;
    screen.capture = platform::DisplayCapture::open(screen.display->displayID(), error);
    return screen;
}

void readAndConvert(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    Screen screen = makeScreen(width, height);
    if (!screen.capture) {
        state.SkipWithError("no X server for the benchmark (is Xvfb installed?)");
        return;
    }
    platform::PixelBuffer picture(width, height);
    const std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
    std::vector<std::uint8_t> from(bytes, 0x5A), to(bytes);

    using Clock = std::chrono::steady_clock;
    Clock::duration captureTime{}, copyTime{};
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!screen.capture->readPicture(picture)) {
            state.SkipWithError("the X server did not answer");
            return;
        }
        const auto middle = Clock::now();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
        const auto end = Clock::now();
        captureTime += middle - start;
        copyTime += end - middle;
    }
    const double captureSeconds = std::chrono::duration<double>(captureTime).count();
    const double copySeconds = std::chrono::duration<double>(copyTime).count();
    const double n = static_cast<double>(state.iterations());
    state.counters["pictures_per_s"] = n / captureSeconds;
    state.counters["ms_per_picture"] = 1000 * captureSeconds / n;
    state.counters["ms_per_copy"] = 1000 * copySeconds / n;
    state.counters["ratio_to_copy"] = captureSeconds / copySeconds;
}

BENCHMARK(readAndConvert)->Args({1920, 1080})->Args({2852, 2006})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // A registry of its own, so the bench's displays meet no one else's.
    char folder[] = "/tmp/tessary-capture-bench-XXXXXX";
    if (mkdtemp(folder)) setenv("TESSARY_DISPLAY_REGISTRY", folder, 1);
    unsetenv("TESSARY_DISPLAY_BACKEND");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
