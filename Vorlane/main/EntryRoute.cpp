/*
 * Matches the command line against a fixed table and yields the one stage and command that
 * start-up acts on. routeFor tests the rows from the top through commandPresent, and a line that
 * matches none goes to the server stage.
 */
#include "Vorlane/main/EntryRoute.hpp"

#include <array>

namespace vorlane {
namespace {

// Row order is priority, whatever the order on the command line: --devices --pair runs --pair,
// whose row is higher. The count must equal the number of rows, since missing ones would be filled
// with empty switches.
constexpr std::array<CommandSwitch, 24> commands{{
    {"--cloud-check", false, EntryStage::beforeStore},
    {"--microphone-script", false, EntryStage::beforeStore},
    {"--plan-check", false, EntryStage::beforeStore},
    {"--band-check", false, EntryStage::beforeStore},
    {"--help", false, EntryStage::beforeStore},
    {"--request-permission", false, EntryStage::beforeStore},
    {"--request-accessibility", false, EntryStage::beforeStore},
    {"--pair", false, EntryStage::withStore},
    {"--start-at-login", true, EntryStage::withStore},
    {"--cancel-pairing", false, EntryStage::withStore},
    {"--devices", false, EntryStage::withStore},
    {"--forget-devices", false, EntryStage::withStore},
    {"--setup-preview", true, EntryStage::afterStartLine},
    {"--menu-choose", true, EntryStage::liveSystem},
    {"--resize-test", false, EntryStage::liveSystem},
    {"--pointer-shape", false, EntryStage::liveSystem},
    {"--menubar-probe", true, EntryStage::liveSystem},
    {"--menus", false, EntryStage::liveSystem},
    {"--press", true, EntryStage::liveSystem},
    {"--throughput", false, EntryStage::liveSystem},
    {"--selftest", false, EntryStage::liveSystem},
    {"--sound-outputs", false, EntryStage::liveSystem},
    {"--network-report", false, EntryStage::liveSystem},
    {"--microphone-listeners", false, EntryStage::liveSystem},
}};

}  // namespace

std::span<const CommandSwitch> commandSwitches() { return commands; }

bool commandPresent(const CommandLine& commandLine, const CommandSwitch& command) {
    // Without its value the switch does not count: a bare --press falls through to the later rows
    // and then the server.
    if (command.needsValue) return commandLine.valueAfter(command.word).has_value();
    return commandLine.has(command.word) || (command.word == "--help" && commandLine.has("-h"));
}

EntryRoute routeFor(const CommandLine& commandLine) {
    const auto& arguments = commandLine.arguments();
    // Only the first argument after the program selects the helper; elsewhere the word matches no
    // row.
    if (arguments.size() >= 2 && arguments[1] == "--display-helper") return {EntryStage::displayHelper, {}};
    for (const auto& command : commands)
        if (commandPresent(commandLine, command)) return {command.stage, std::string(command.word)};
    return {EntryStage::server, {}};
}

}  // namespace vorlane
