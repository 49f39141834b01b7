#pragma once

#include "Vorlane/App/AppFrontEnd.hpp"
#include "Vorlane/main/CommandLine.hpp"

namespace vorlane {

// The program's start-up: decides the run mode, opens the store and the key,
// routes the stop signals and runs a command, the app or the terminal server.
// Returns the exit status; the server modes end only through exit. Without a
// front end a bundled run has no app and runs the terminal server.
int runEntry(const CommandLine& commandLine, const AppFrontEnd& frontEnd = {});

}  // namespace vorlane
