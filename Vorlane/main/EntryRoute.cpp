#include "Vorlane/main/EntryRoute.hpp"

#include <array>

namespace vorlane {
namespace {

struct Switch {
    const char* word;
    bool needsValue;
};

constexpr std::array<Switch, 7> storeless{{{"--cloud-check", false},
                                           {"--microphone-script", false},
                                           {"--plan-check", false},
                                           {"--band-check", false},
                                           {"--help", false},
                                           {"--request-permission", false},
                                           {"--request-accessibility", false}}};

constexpr std::array<Switch, 5> storeOnly{{{"--pair", false},
                                           {"--start-at-login", true},
                                           {"--cancel-pairing", false},
                                           {"--devices", false},
                                           {"--forget-devices", false}}};

constexpr std::array<Switch, 11> live{{{"--menu-choose", true},
                                       {"--resize-test", false},
                                       {"--pointer-shape", false},
                                       {"--menubar-probe", true},
                                       {"--menus", false},
                                       {"--press", true},
                                       {"--throughput", false},
                                       {"--selftest", false},
                                       {"--sound-outputs", false},
                                       {"--network-report", false},
                                       {"--microphone-listeners", false}}};

bool present(const CommandLine& commandLine, const Switch& candidate) {
    return candidate.needsValue ? commandLine.valueAfter(candidate.word).has_value() : commandLine.has(candidate.word);
}

}  // namespace

EntryRoute routeFor(const CommandLine& commandLine) {
    const auto& arguments = commandLine.arguments();
    if (arguments.size() >= 2 && arguments[1] == "--display-helper") return {EntryStage::displayHelper, {}};
    for (const auto& candidate : storeless) {
        const bool help = std::string_view(candidate.word) == "--help";
        if (present(commandLine, candidate) || (help && commandLine.has("-h")))
            return {EntryStage::beforeStore, candidate.word};
    }
    for (const auto& candidate : storeOnly)
        if (present(commandLine, candidate)) return {EntryStage::withStore, candidate.word};
    if (commandLine.valueAfter("--setup-preview")) return {EntryStage::afterStartLine, "--setup-preview"};
    for (const auto& candidate : live)
        if (present(commandLine, candidate)) return {EntryStage::liveSystem, candidate.word};
    return {EntryStage::server, {}};
}

}  // namespace vorlane
