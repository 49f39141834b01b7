#pragma once

#include "Vorlane/main/CommandLine.hpp"

#include <span>
#include <string>
#include <string_view>

namespace vorlane {

// Where start-up hands over, decided once from the command line.
enum class EntryStage {
    displayHelper,  // first argument "--display-helper"
    beforeStore,    // commands that need no store
    withStore,      // commands that need only the store
    afterStartLine, // "--setup-preview"
    liveSystem,     // commands that use the live system, after the key and signals
    server,         // the menu-bar app or the terminal server
};

struct EntryRoute {
    EntryStage stage = EntryStage::server;
    std::string command;  // the switch that runs ("--help" also for "-h"); empty for the others

    bool operator==(const EntryRoute&) const = default;
};

// A command's switch and where start-up runs it.
struct CommandSwitch {
    std::string_view word;
    bool needsValue;  // counts only with a value after it
    EntryStage stage;
};

// Every command in start-up order ("-h" stands with "--help").
std::span<const CommandSwitch> commandSwitches();

// Whether the command's switch is on the line ("-h" counts as "--help").
bool commandPresent(const CommandLine& commandLine, const CommandSwitch& command);

// The first command present in start-up order wins.
EntryRoute routeFor(const CommandLine& commandLine);

}  // namespace vorlane
