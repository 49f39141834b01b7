#include "Vorlane/main/DiagnosticCommands.hpp"

#include "Vorlane/Screen/MenuBarBand.hpp"
#include "Vorlane/Screen/ThroughputTest.hpp"
#include "Vorlane/Session/DisplayPlan.hpp"
#include "Vorlane/main/HostOptions.hpp"
#include "Vorlane/main/SelfTest.hpp"
#include "Vorlane/main/StoreCommands.hpp"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>

namespace vorlane::diagnosticCommands {

namespace {

// The encoder's smallest picture side (one coding tree unit), and the
// largest side the commands make a display of.
constexpr int minTestSide = 64;
constexpr int maxTestSide = 8192;

[[noreturn]] void endWith(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

// Runs `test` on the task threads, ends the process with its answer, and
// keeps MAIN's loop running meanwhile.
int runWhileMainLoops(const CommandContext& context, std::function<bool()> test) {
    context.dispatcher->taskPool().post([test = std::move(test)] { endWith(test() ? 0 : 1); });
    context.runMainLoop();
    endWith(1);
}

}  // namespace

int planCheck() {
    struct Sample {
        int width, height, scale;
    };
    constexpr Sample samples[] = {{2852, 2006, 2},  {2852, 2006, 15}, {2852, 2006, 25}, {2852, 2006, 30},
                                  {1398, 2034, 30}, {2732, 2048, 30}, {3840, 2160, 15}, {3840, 2160, 1}};
    for (const auto& sample : samples) {
        const DisplayPlan plan = displayPlan(sample.width, sample.height, sample.scale);
        printLine(std::to_string(sample.width) + "x" + std::to_string(sample.height) + " scale " +
                  std::to_string(sample.scale) + ": display " + std::to_string(plan.width) + "x" +
                  std::to_string(plan.height) + " at " + std::to_string(plan.scale) + "x, " + plan.note);
    }
    return 0;
}

int bandCheck() {
    const auto problems = MenuBarBand::check();
    if (problems.empty()) {
        printLine("menu bar band: all fine");
        return 0;
    }
    std::string joined;
    for (const auto& problem : problems) joined += (joined.empty() ? "" : "\n") + problem;
    printLine(joined);
    return 1;
}

std::optional<TestShape> testShape(const std::string& command, const CommandLine& commandLine, int defaultWidth,
                                   int defaultHeight) {
    const TestSize size = testSizeFrom(commandLine, TestSize{defaultWidth, defaultHeight});
    const std::int64_t fps = testFpsFrom(commandLine);
    const auto fits = [](std::int64_t side) { return side >= minTestSide && side <= maxTestSide; };
    if (!fits(size.width) || !fits(size.height) || fps < 1 || fps > std::numeric_limits<int>::max()) {
        printLine("usage: " + command + " [--size WxH] [--fps N], with W and H from " + std::to_string(minTestSide) +
                  " to " + std::to_string(maxTestSide) + " and N above 0");
        return std::nullopt;
    }
    return TestShape{static_cast<int>(size.width), static_cast<int>(size.height), static_cast<int>(fps)};
}

int throughput(const CommandContext& context) {
    const auto shape = testShape("--throughput", context.commandLine, 2852, 2006);
    if (!shape) return 1;
    const bool lowLatency = context.commandLine.has("--low-latency-rc");
    platform::Dispatcher& dispatcher = *context.dispatcher;
    const bool canCapture = context.canCapture;
    return runWhileMainLoops(context, [&dispatcher, shape = *shape, canCapture, lowLatency] {
        return ThroughputTest::run(dispatcher, shape.width, shape.height, shape.fps, canCapture, lowLatency);
    });
}

int selfTest(const CommandContext& context, bool accessibilityTrusted) {
    const auto shape = testShape("--selftest", context.commandLine, 1206, 2622);
    if (!shape) return 1;
    platform::Dispatcher& dispatcher = *context.dispatcher;
    const bool canCapture = context.canCapture;
    return runWhileMainLoops(context, [&dispatcher, shape = *shape, canCapture, accessibilityTrusted] {
        return runSelfTest(dispatcher, shape.width, shape.height, shape.fps, canCapture, accessibilityTrusted);
    });
}

}  // namespace vorlane::diagnosticCommands
