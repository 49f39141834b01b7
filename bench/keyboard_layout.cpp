// Cost of finding the key for a shortcut's character, against its limit: the
// 128 key translations a full search of the layout makes anyway.

#include "Platform/Input/Keyboard.hpp"
#include "Platform/Dispatch/VirtualDispatcher.hpp"
#include "Vorlane/Input/InputInjector.hpp"
#include "Vorlane/Input/KeyboardLayout.hpp"
#include "bench/RatioReporter.hpp"

#include <benchmark/benchmark.h>

namespace {

std::shared_ptr<platform::FixedKeyboardSource> french() {
    return std::make_shared<platform::FixedKeyboardSource>(platform::Keymap::fromNames("fr"));
}

// The limit: every key translated once, as a search that finds nothing does.
void translationsOfAllKeys(benchmark::State& state) {
    auto keymap = platform::Keymap::fromNames("fr");
    for (auto _ : state) {
        for (std::uint16_t code = 0; code < 128; ++code) benchmark::DoNotOptimize(keymap->text(code, false));
    }
}
BENCHMARK(translationsOfAllKeys);

// A character no key types plainly: the whole layout is searched, lower-cased.
void keyCodeSearchMissing(benchmark::State& state) {
    auto source = french();
    for (auto _ : state) benchmark::DoNotOptimize(vorlane::KeyboardLayout::keyCode("1", *source));
}
BENCHMARK(keyCodeSearchMissing);

// A whole shortcut through the injector: plain search, shifted search, posting.
void shortcutThroughTheInjector(benchmark::State& state) {
    platform::ManualClock clock;
    platform::VirtualDispatcher dispatcher(clock);
    auto sink = std::make_shared<platform::RecordingEventSink>();
    auto injector = vorlane::InputInjector::make([] { return platform::Rect{0, 0, 1000, 800}; }, sink, french(),
                                                 dispatcher.main(), clock);
    std::uint32_t sequence = 0;
    for (auto _ : state) {
        injector->handle(ostrel::InputPacket(
            ++sequence, ostrel::InputEvent::Shortcut{"1", ostrel::Modifiers(ostrel::Modifiers::command)}));
        sink->clear();
    }
}
BENCHMARK(shortcutThroughTheInjector);

}  // namespace

int main(int argc, char** argv) {
    if (!tessary_bench::initialize(argc, argv)) return 1;
    tessary_bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("search that finds nothing / every key translated", "keyCodeSearchMissing",
                        "translationsOfAllKeys", 1.5);
    // The shifted search and the posting come on top of the search.
    reporter.printRatio("shortcut through the injector / every key translated", "shortcutThroughTheInjector",
                        "translationsOfAllKeys", 2.5);
    benchmark::Shutdown();
    return 0;
}
