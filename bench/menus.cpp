// The test window's whole menu bar listed level by level, and a search over
// it, on a real accessibility bus, against the questions to the app they
// need: each question timed as one plain question (an element's extents,
// which the bus library never answers from its cache).

#include "Platform/Desktop/Accessibility.hpp"
#include "Vorlane/Menus/MacMenus.hpp"
#include "bench/RatioReporter.hpp"
#include "tests/support/AccessibleDesktop.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <thread>

namespace {

// Compares walking and searching a menu bar with the bare cost of the bus round trips they make.
// The benchmarks share one bus, which main must open before they run, and leave their trip counts
// in globals that main reads afterwards. The expected time is the trip count times the cost of a
// single question, so a ratio near 1 means little is spent beyond the questions themselves.
std::shared_ptr<platform::AccessibilityBus> bus;
platform::ManualClock clock;
double listTrips = 0, searchTrips = 0;

// Counts the entries below a path by recursion. A path holds the index chosen at each level, one
// byte per level: if the second entry of the bar has a submenu, the call for {} goes on with {1}.
std::size_t listAll(const std::vector<std::uint8_t>& path) {
    const auto reply = vorlane::MacMenus::list(*bus, 1, path);
    std::size_t entries = reply.entries.size();
    for (std::size_t i = 0; i < reply.entries.size(); ++i) {
        if (!reply.entries[i].hasSubmenu) continue;
        auto deeper = path;
        deeper.push_back(static_cast<std::uint8_t>(i));
        entries += listAll(deeper);
    }
    return entries;
}

void oneQuestion(benchmark::State& state) {
    const auto app = bus->frontmostApp(1.0);
    const auto bar = app ? app->element->menuBar() : nullptr;
    if (!bar) {
        state.SkipWithError("no menu bar");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(bar->frame());
}
BENCHMARK(oneQuestion);

void listWholeMenuBar(benchmark::State& state) {
    std::uint64_t trips = 0;
    for (auto _ : state) {
        const auto before = bus->roundTrips();
        benchmark::DoNotOptimize(listAll({}));
        // Each pass overwrites the count, so the last one stands for a single walk and not for the
        // sum over all iterations.
        trips = bus->roundTrips() - before;
    }
    listTrips = static_cast<double>(trips);
    state.counters["questions"] = listTrips;
}
BENCHMARK(listWholeMenuBar);

void searchMenuBar(benchmark::State& state) {
    std::uint64_t trips = 0;
    for (auto _ : state) {
        const auto before = bus->roundTrips();
        benchmark::DoNotOptimize(vorlane::MacMenus::search(*bus, clock, 1, "cafe"));
        trips = bus->roundTrips() - before;
    }
    searchTrips = static_cast<double>(trips);
    state.counters["questions"] = searchTrips;
}
BENCHMARK(searchMenuBar);

// Prints nothing if a benchmark did not run or made no trips, which also keeps the division from
// zero. For example, 40 questions at 50 µs each make 2000 µs, so a walk of 2600 µs prints 1.300x.
void printRatio(const tessary_bench::RatioReporter& reporter, const char* what, const std::string& name, double trips) {
    const auto ours = reporter.times.find(name);
    const auto one = reporter.times.find("oneQuestion");
    if (ours == reporter.times.end() || one == reporter.times.end() || one->second <= 0 || trips <= 0) return;
    const double ratio = ours->second / (trips * one->second);
    std::fprintf(stderr, "%-44s %.3fx  (%.0f questions; goal <= 1.5x)%s\n", what, ratio, trips,
                 ratio <= 1.5 ? "" : "  OVER");
}

}  // namespace

int main(int argc, char** argv) {
    if (!tessary_bench::initialize(argc, argv)) return 1;
    tessary_test::AccessibleDesktop desktop;
    if (!desktop.missing().empty() || !desktop.error().empty() || !desktop.startWindow()) {
        std::fprintf(stderr, "no accessible desktop: %s%s\n", desktop.missing().c_str(), desktop.error().c_str());
        return 1;
    }
    bus = platform::openAccessibilityBus(desktop.display());
    // Allows about ten seconds for the top level to show its two entries. The bus is tested first
    // because opening it may have failed.
    for (int tries = 0; bus && tries < 100 && vorlane::MacMenus::list(*bus, 1, {}).entries.size() != 2; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!bus) {
        std::fprintf(stderr, "the accessibility bus cannot be reached\n");
        return 1;
    }
    tessary_bench::RatioReporter reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::fprintf(stderr, "\nratios (time per operation, ours / its questions to the app):\n");
    printRatio(reporter, "whole menu bar / its questions", "listWholeMenuBar", listTrips);
    printRatio(reporter, "search \"cafe\" / its questions", "searchMenuBar", searchTrips);
    // The bus is a global and would outlive the local desktop it is connected to, so it is
    // released here.
    bus.reset();
    benchmark::Shutdown();
    return 0;
}
