#pragma once

#include <string>

namespace tessary_test {

// Runs a fixed shell command line; its wait status, its output (standard
// error included) in `output`.
int runShell(const std::string& command, std::string* output = nullptr);

}  // namespace tessary_test
