// Cost of one captured picture (shared-memory read of the X server plus NV12
// conversion) against a plain copy of the same bytes, and the conversion alone
// at the display's size and scaled down to a smaller stream, against the same
// copy; each printed as a ratio with its limit.

#include "Platform/Display/Capture.hpp"
#include "Platform/Display/Display.hpp"

#include "bench/RatioReporter.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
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

// The capture's ratio to its copy, by size, for the table at the end.
std::map<std::string, double> captureRatios;

BENCHMARK(readAndConvert)->Args({1920, 1080})->Args({2852, 2006})->Unit(benchmark::kMillisecond)->UseRealTime();

// The conversion of one BGRX picture of the display's size (range 0, 1) into an
// NV12 picture of the stream's (range 2, 3), as the capture thread does it.
void convert(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    std::vector<std::uint8_t> bgrx(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < bgrx.size(); ++i) bgrx[i] = static_cast<std::uint8_t>(i * 31 + i / 7777);
    platform::PixelBuffer picture(static_cast<int>(state.range(2)), static_cast<int>(state.range(3)));
    std::vector<std::uint8_t> scratch;
    for (auto _ : state) {
        platform::convertToNV12(bgrx.data(), width * 4, width, height, picture, scratch);
        benchmark::DoNotOptimize(picture.luma());
        benchmark::ClobberMemory();
    }
}

// A copy of a BGRX picture of the display's size: the limit above.
void copyPicture(benchmark::State& state) {
    const std::size_t bytes = static_cast<std::size_t>(state.range(0)) * state.range(1) * 4;
    std::vector<std::uint8_t> from(bytes, 0x5A), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(convert)->Args({1920, 1080, 1920, 1080})->Args({1822, 1024, 1280, 720})->Unit(benchmark::kMicrosecond);
BENCHMARK(copyPicture)->Args({1920, 1080})->Args({1822, 1024})->Unit(benchmark::kMicrosecond);

class CaptureReporter : public tessary_bench::RatioReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            const auto ratio = run.counters.find("ratio_to_copy");
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.error_occurred || ratio == run.counters.end()) continue;
            if (median || (run.run_type == Run::RT_Iteration && !captureRatios.count(run.run_name.str())))
                captureRatios[run.run_name.str()] = ratio->second;
        }
        RatioReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // A registry of its own, so the bench's displays meet no one else's.
    char folder[] = "/tmp/tessary-capture-bench-XXXXXX";
    if (mkdtemp(folder)) setenv("TESSARY_DISPLAY_REGISTRY", folder, 1);
    unsetenv("TESSARY_DISPLAY_BACKEND");
    if (!tessary_bench::initialize(argc, argv)) return 1;
    CaptureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Reading the screen is the server's copy into shared memory and ours
    // out of it, converted: about two copies.
    std::printf("\nratios (time per picture, ours / limit):\n");
    constexpr double captureLimit = 2.5;
    for (const auto& [name, ratio] : captureRatios) {
        std::printf("%-44s %.3fx  (goal <= %.1fx)%s\n", ("read + convert " + name.substr(name.find('/') + 1)).c_str(),
                    ratio, captureLimit, ratio <= captureLimit ? "" : "  OVER");
    }
    reporter.printRatio("convert 1920x1080 / copy of its BGRX", "convert/1920/1080/1920/1080", "copyPicture/1920/1080", 1.5);
    reporter.printRatio("convert 1822x1024 to 1280x720 / copy", "convert/1822/1024/1280/720", "copyPicture/1822/1024", 1.5);
    // A smaller stream must not cost more than the display's own size.
    reporter.printRatio("convert to 1280x720 / convert at 1920x1080", "convert/1822/1024/1280/720",
                        "convert/1920/1080/1920/1080", 1.0);
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
