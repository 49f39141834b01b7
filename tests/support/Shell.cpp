/*
 * Runs a command through popen and returns the raw pclose status, so on Linux exit code 1 reads as
 * 256; -1 when popen fails.
 */
#include "tests/support/Shell.hpp"

#include <cstdio>

namespace tessary_test {

int runShell(const std::string& command, std::string* output) {
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    std::string text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
    const int status = ::pclose(pipe);
    if (output) *output = text;
    return status;
}

}  // namespace tessary_test
