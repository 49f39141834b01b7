#include "Vorlane/main/EntrySeams.hpp"

#include "Vorlane/Reach/NetworkReport.hpp"
#include "Vorlane/Screen/VirtualDisplay.hpp"

#include <cstdio>

namespace vorlane::entrySeams {

std::shared_ptr<TerminalServer> makeTerminalServer(const TerminalServerContext&) { return nullptr; }

int runDisplayHelper(const std::vector<std::string>& arguments) { VirtualDisplay::runHelper(arguments); }

int runCommand(const std::string& command, const CommandContext&) {
    if (command == "--network-report") {
        for (const auto& line : NetworkReport::lines()) std::printf("%s\n", line.c_str());
        return 0;
    }
    std::printf("%s is not available in this build yet\n", command.c_str());
    return 1;
}

bool canCapture() { return false; }
bool accessibilityTrusted() { return false; }

}  // namespace vorlane::entrySeams
