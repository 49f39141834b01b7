// The window list with previews of 20 windows on a real desktop (an X server
// with its window manager) against plain reads of the same pixels, and the
// JPEG writing of one 480x240 preview.

#include "Platform/Desktop/Desktop.hpp"
#include "Platform/Display/Display.hpp"
#include "Platform/Display/DisplayRegistry.hpp"
#include "Vorlane/Desktop/WindowSwitcher.hpp"
#include "bench/RatioReporter.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

// Xlib's macros after every C++ header they would clash with.
#include "Platform/Display/DisplayX11.hpp"
#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace {

// The scene waits until exactly this many windows are listed, so changing it also changes how many
// previews and raw reads one iteration performs.
constexpr int windowCount = 20;

// A desktop of 20 windows of 640x400, each a colour of its own.
struct Scene {
    std::unique_ptr<platform::Display> display;
    ::Display* x = nullptr;
    std::shared_ptr<platform::Desktop> desktop;
    std::vector<std::uint32_t> ids;
    // Filled from the same entries as ids and in the same order; rawReads reads these rectangles
    // while listWithPreviews makes a fresh list itself.
    std::vector<platform::DesktopRect> frames;
    // Empty means the scene is ready. Otherwise the benchmarks that use it skip with this text,
    // since the constructor reports failure here instead of throwing.
    std::string problem;

    Scene() {
        platform::Display::Parameters p;
        p.name = "Windows Bench";
        p.pixelWidth = 1920;
        p.pixelHeight = 1080;
        p.maxPixelsWide = p.maxPixelsHigh = 8192;
        p.vendor = 17234;
        p.product = 1;
        p.serial = 4711;
        display = platform::Display::create(p);
        if (!display || !display->apply(1920, 1080, 60, false)) {
            problem = "no X server for the benchmark (is Xvfb installed?)";
            return;
        }
        const auto shown = platform::DisplayRegistry::describe(display->displayID());
        x = platform::x11::open(shown->xDisplay, shown->authFile);
        desktop = platform::Desktop::openX11(shown->xDisplay, shown->authFile);
        if (!x || !desktop) {
            problem = "the X server did not answer";
            return;
        }
        const Window root = DefaultRootWindow(x);
        // Xlib takes format-32 property data as an array of long, so this has to be a long even
        // where that type has 64 bits.
        const long pid = 1;  // not ours, so the switcher lists them
        // The windows are asked for in a cascade: the last one, i = 19, starts at 760,570 and ends
        // at 1400,970, still inside the 1920x1080 display.
        for (int i = 0; i < windowCount; ++i) {
            const Window w = XCreateSimpleWindow(x, root, 40 * i, 30 * i, 640, 400, 0, 0,
                                                 0x102030ul * static_cast<unsigned long>(i + 1));
            XChangeProperty(x, w, XInternAtom(x, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&pid), 1);
            XClassHint hint{const_cast<char*>("bench"), const_cast<char*>("Bench")};
            XSetClassHint(x, w, &hint);
            XStoreName(x, w, "Bench window");
            XMapWindow(x, w);
        }
        // Sends the buffered requests and waits until the server has handled them. The loop below
        // makes no further call on x, so nothing else would push them out.
        XSync(x, False);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto found = vorlane::WindowSwitcher::windows(*desktop, -1);
            // ids and frames are filled only once the count matches, so they hold either 20
            // entries or none. The list is asked again every 50 ms for up to 10 seconds.
            if (found.size() == windowCount) {
                for (const auto& w : found) {
                    ids.push_back(w.id);
                    frames.push_back(w.frame);
                }
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        problem = "the window manager did not list the windows (is openbox installed?)";
    }

    // Lets go of the desktop and the X connection first; the display member is destroyed after
    // this body, so its server outlasts both.
    ~Scene() {
        desktop.reset();
        platform::x11::close(x);
    }
};

std::unique_ptr<Scene> theScene;

// Builds the scene on first use, so a run filtered down to the JPEG benchmark starts no display. A
// scene that failed is kept too, and the second benchmark skips at once instead of waiting again.
Scene& scene() {
    if (!theScene) theScene = std::make_unique<Scene>();
    return *theScene;
}

void listWithPreviews(benchmark::State& state) {
    auto& s = scene();
    if (!s.problem.empty()) {
        state.SkipWithError(s.problem.c_str());
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Listing belongs to the timed work, as the ratio in main compares the list and its
        // previews together with the raw reads.
        const auto list = vorlane::WindowSwitcher::list(*s.desktop, 1, -1);
        std::vector<std::uint32_t> ids;
        for (const auto& w : list.windows) ids.push_back(w.id);
        vorlane::WindowSwitcher::previews(
            *s.desktop, ids, 480, [&](std::uint32_t, ostrel::Bytes jpeg) { bytes += jpeg.size(); }, [](double) {});
    }
    benchmark::DoNotOptimize(bytes);
}
// UseRealTime counts the time spent waiting for the X server, and it appends the "/real_time" that
// main looks the results up by.
BENCHMARK(listWithPreviews)->Unit(benchmark::kMillisecond)->UseRealTime();

// The limit: one read of each window's pixels from the server, nothing else.
void rawReads(benchmark::State& state) {
    auto& s = scene();
    if (!s.problem.empty()) {
        state.SkipWithError(s.problem.c_str());
        return;
    }
    const Window root = DefaultRootWindow(s.x);
    for (auto _ : state) {
        for (const auto& f : s.frames) {
            // Reads from the root window, so where windows overlap the pixels are those of the one
            // on top. A failed read returns null and is passed over.
            XImage* image = XGetImage(s.x, root, static_cast<int>(f.x), static_cast<int>(f.y),
                                      static_cast<unsigned>(f.width), static_cast<unsigned>(f.height), AllPlanes, ZPixmap);
            if (image) XDestroyImage(image);
        }
    }
}
BENCHMARK(rawReads)->Unit(benchmark::kMillisecond)->UseRealTime();

void jpeg480x240(benchmark::State& state) {
    platform::BgraImage picture{480, 240, platform::Bytes(480 * 240 * 4)};
    // The shifted term keeps the pattern from repeating every 256 bytes: i = 0 gives 0, while i =
    // 512 gives 3584 ^ 1, whose low byte is 1.
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) picture.pixels[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 9));
    for (auto _ : state) benchmark::DoNotOptimize(platform::image::encodeJpeg(picture, 60));
}
BENCHMARK(jpeg480x240)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Displays of the benchmark are listed apart from the user's.
    char folder[] = "/tmp/tessary-bench-displays-XXXXXX";
    // mkdtemp writes the final name into folder itself, hence the writable array. The variable is
    // set before a benchmark can build the scene and create its display.
    if (!mkdtemp(folder)) return 1;
    setenv("TESSARY_DISPLAY_REGISTRY", folder, 1);
    if (!tessary_bench::initialize(argc, argv)) return 1;
    tessary_bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("window list + 20 previews vs raw reads", "listWithPreviews/real_time", "rawReads/real_time", 3.0);
    // Looked up rather than assumed, since a filter on the command line can leave this benchmark
    // out.
    const auto jpeg = reporter.times.find("jpeg480x240/real_time");
    if (jpeg != reporter.times.end()) std::printf("%-44s %.3f ms\n", "one 480x240 preview as JPEG", jpeg->second);
    benchmark::Shutdown();
    // The display goes before the registry folder it was created under is removed, and before
    // static objects are destroyed at exit.
    theScene.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
