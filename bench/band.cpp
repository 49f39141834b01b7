// The menu-bar band's slide of one captured picture (2852x2006 NV12, a menu
// bar of 74 pixel rows with menus and icons moved 114 pixels each) against
// copying the same bytes of the band rows it moves.

#include "Platform/Display/Capture.hpp"
#include "Platform/Display/MenuBar.hpp"
#include "Platform/Dispatch/VirtualDispatcher.hpp"
#include "Vorlane/Screen/MenuBarBand.hpp"
#include "bench/RatioReporter.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int width = 2852, height = 2006;

void slide(benchmark::State& state) {
    platform::VirtualDispatcher dispatcher;
    auto reader = std::make_shared<platform::SimulatedMenuBarReader>();
    reader->set(1, platform::MenuBarLayout{37, 600, 1100, 1426}, width);
    auto band = vorlane::MenuBarBand::make(dispatcher, reader, [] { return std::optional<std::uint32_t>(1); });
    band->setCorners({0.04, 0.04});
    dispatcher.runUntilIdle();
    if (!band->plan()) {
        state.SkipWithError("no plan");
        return;
    }
    platform::PixelBuffer picture(width, height);
    std::memset(picture.luma(), 0x40, static_cast<std::size_t>(width) * height);
    for (auto _ : state) {
        band->apply(picture);
        benchmark::ClobberMemory();
    }
    band->setCorners({0, 0});
}

// The bytes the slide moves, copied once each into a second buffer.
void copyBandRows(benchmark::State& state) {
    const int bandRows = 74, menusEnd = 1200, iconsStart = 2200;
    platform::PixelBuffer picture(width, height), target(width, height);
    std::memset(picture.luma(), 0x40, static_cast<std::size_t>(width) * height);
    const auto copyRows = [&](const std::uint8_t* from, std::uint8_t* to, int rows, std::size_t stride) {
        for (int row = 0; row < rows; ++row) {
            std::memcpy(to + row * stride, from + row * stride, menusEnd);
            std::memcpy(to + row * stride + iconsStart, from + row * stride + iconsStart, width - iconsStart);
        }
    };
    for (auto _ : state) {
        copyRows(picture.luma(), target.luma(), bandRows, picture.lumaStride());
        copyRows(picture.chroma(), target.chroma(), bandRows / 2, picture.chromaStride());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(slide);
BENCHMARK(copyBandRows);

}  // namespace

int main(int argc, char** argv) {
    if (!tessary_bench::initialize(argc, argv)) return 1;
    tessary_bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("band slide vs copying the band rows", "slide", "copyBandRows", 1.5);
    benchmark::Shutdown();
    return 0;
}
