// Cost of the pointer-shape watcher on a real X server: one look when the
// cursor has not changed (the seed alone), and one with a new 32 × 32 shape
// (the picture read, drawn at two pixels a point and written as PNG), each
// against the raw XFixes read of the cursor image.

#include "Platform/Display/Cursor.hpp"
#include "Platform/Display/Display.hpp"
#include "Platform/Display/DisplayRegistry.hpp"
#include "Vorlane/Session/Pointer/PointerShapeWatcher.hpp"
#include "bench/RatioReporter.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

// Xlib's macros after every C++ header they would clash with.
#include "Platform/Display/DisplayX11.hpp"
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace {

constexpr int side = 32;

// An X server of the platform's own whose root shows a 32 × 32 pixmap cursor.
struct CursorScreen {
    std::unique_ptr<platform::Display> display;
    ::Display* x = nullptr;
    std::shared_ptr<platform::CursorSource> source;

    CursorScreen() {
        platform::Display::Parameters parameters;
        parameters.name = "Pointer Bench";
        parameters.pixelWidth = 640;
        parameters.pixelHeight = 480;
        parameters.maxPixelsWide = parameters.maxPixelsHigh = 4096;
        parameters.vendor = 17234;
        parameters.product = 2;
        parameters.serial = 32;
        display = platform::Display::create(parameters);
        if (!display || !display->apply(640, 480, 60, false)) return;
        const auto shown = platform::DisplayRegistry::describe(display->displayID());
        if (!shown || shown->xDisplay.empty()) return;
        x = platform::x11::open(shown->xDisplay, shown->authFile);
        if (!x) return;
        // An arrow-like wedge: black inside a white rim, clear around it, as
        // pointers are drawn.
        unsigned char bits[side * side / 8] = {}, maskBits[side * side / 8] = {};
        for (int y = 0; y < side; ++y)
            for (int x = 0; x <= y * 2 / 3; ++x) {
                const int bit = y * side + x;
                maskBits[bit / 8] |= static_cast<unsigned char>(1u << (bit % 8));
                if (x > 0 && x < y * 2 / 3 && y < side - 1)
                    bits[bit / 8] |= static_cast<unsigned char>(1u << (bit % 8));
            }
        const Window root = DefaultRootWindow(x);
        Pixmap sourceMap = XCreateBitmapFromData(x, root, reinterpret_cast<char*>(bits), side, side);
        Pixmap maskMap = XCreateBitmapFromData(x, root, reinterpret_cast<char*>(maskBits), side, side);
        XColor black{}, white{};
        white.red = white.green = white.blue = 0xFFFF;
        black.flags = white.flags = DoRed | DoGreen | DoBlue;
        XDefineCursor(x, root, XCreatePixmapCursor(x, sourceMap, maskMap, &black, &white, 4, 4));
        XSync(x, False);
        source = platform::XFixesCursorSource::open(shown->xDisplay, shown->authFile, 1);
    }
    ~CursorScreen() {
        source.reset();
        if (x) platform::x11::close(x);
    }
};

std::unique_ptr<CursorScreen> theScreen;

CursorScreen& screen() { return *theScreen; }

void lookWithoutChange(benchmark::State& state) {
    auto& s = screen();
    if (!s.source) {
        state.SkipWithError("no X server for the benchmark (is Xvfb installed?)");
        return;
    }
    const auto last = s.source->seed();
    for (auto _ : state) {
        const auto seed = s.source->seed();
        benchmark::DoNotOptimize(seed == last);
    }
}

void lookWithNewShape(benchmark::State& state) {
    auto& s = screen();
    if (!s.source) {
        state.SkipWithError("no X server for the benchmark (is Xvfb installed?)");
        return;
    }
    for (auto _ : state) {
        auto shape = vorlane::PointerShapeWatcher::current(*s.source);
        if (!shape) {
            state.SkipWithError("the cursor could not be read");
            return;
        }
        benchmark::DoNotOptimize(shape->png.data());
    }
}

void rawXFixesRead(benchmark::State& state) {
    auto& s = screen();
    if (!s.x) {
        state.SkipWithError("no X server for the benchmark (is Xvfb installed?)");
        return;
    }
    for (auto _ : state) {
        XFixesCursorImage* image = XFixesGetCursorImage(s.x);
        benchmark::DoNotOptimize(image);
        if (image) XFree(image);
    }
}

BENCHMARK(lookWithoutChange)->Unit(benchmark::kMicrosecond);
BENCHMARK(lookWithNewShape)->Unit(benchmark::kMicrosecond);
BENCHMARK(rawXFixesRead)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // A registry of its own, so the bench's display meets no one else's.
    char folder[] = "/tmp/tessary-pointer-bench-XXXXXX";
    if (mkdtemp(folder)) setenv("TESSARY_DISPLAY_REGISTRY", folder, 1);
    unsetenv("TESSARY_DISPLAY_BACKEND");
    if (!tessary_bench::initialize(argc, argv)) return 1;
    theScreen = std::make_unique<CursorScreen>();
    tessary_bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("look, cursor unchanged / raw XFixes read", "lookWithoutChange", "rawXFixesRead", 0.2);
    reporter.printRatio("look, new 32x32 shape / raw XFixes read", "lookWithNewShape", "rawXFixesRead", 4.0);
    benchmark::Shutdown();
    // The display and its X server end here, before the folder goes.
    theScreen.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
