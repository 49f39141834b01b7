#pragma once

// The diagnostic commands of the display side: the display plan's samples,
// the band's self-check, and the throughput and self-tests, which run as a
// task while MAIN runs its loop and end the process themselves.

#include "Vorlane/main/EntrySeams.hpp"

#include <optional>
#include <string>

namespace vorlane::diagnosticCommands {

int planCheck();
int bandCheck();

// The size and rate of "--throughput" or "--selftest" with their defaults;
// nothing (after one usage line) when they are out of range.
struct TestShape {
    int width = 0;
    int height = 0;
    int fps = 0;
};
std::optional<TestShape> testShape(const std::string& command, const CommandLine& commandLine, int defaultWidth,
                                   int defaultHeight);

// Never return: the process ends with 0 when the test passed, else 1.
int throughput(const CommandContext& context);
int selfTest(const CommandContext& context, bool accessibilityTrusted);

}  // namespace vorlane::diagnosticCommands
