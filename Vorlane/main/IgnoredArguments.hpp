#pragma once

#include "Vorlane/main/CommandLine.hpp"

#include <string>
#include <vector>

namespace vorlane {

// One line for each argument that start-up will not use, saying why: an
// unknown word, a switch without its value, a value that does not read, a
// repeat of a switch whose first value counts, a second command, or an option
// without the command it belongs to. Empty for the display helper's line.
std::vector<std::string> ignoredArguments(const CommandLine& commandLine);

}  // namespace vorlane
