#include "Vorlane/main/IgnoredArguments.hpp"

#include "Vorlane/main/EntryRoute.hpp"
#include "Vorlane/main/HostOptions.hpp"

#include <algorithm>
#include <set>

namespace vorlane {
namespace {

// A word the host reads: a command or an option.
struct Known {
    std::string_view word;  // "--help" also for "-h"
    bool takesValue = false;
    std::optional<std::string_view> (*refuses)(std::string_view) = nullptr;
    std::vector<std::string_view> goesWith;
    bool isCommand = false;
};

std::optional<Known> known(std::string_view word) {
    if (word == "-h") word = "--help";
    for (const auto& command : commandSwitches())
        if (command.word == word) return Known{command.word, command.needsValue, nullptr, {}, true};
    for (const auto& option : optionSwitches())
        if (option.word == word) return Known{option.word, option.takesValue, option.refuses, option.goesWith, false};
    return std::nullopt;
}

std::string either(const std::vector<std::string_view>& words) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) text += i + 1 == words.size() ? " or " : ", ";
        text += words[i];
    }
    return text;
}

}  // namespace

std::vector<std::string> ignoredArguments(const CommandLine& commandLine) {
    const auto& arguments = commandLine.arguments();
    std::vector<std::string> lines;
    if (arguments.size() >= 2 && arguments[1] == "--display-helper") return lines;
    const EntryRoute route = routeFor(commandLine);
    std::vector<bool> isValue(arguments.size(), false);
    std::set<std::string_view> seen;

    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (isValue[i]) continue;
        const std::string& word = arguments[i];
        const auto switchOf = known(word);
        if (!switchOf) {
            if (word == "--display-helper") lines.push_back("ignored --display-helper: it counts only as the first argument");
            else if (word == "schema" && commandLine.has("--cloud-check")) continue;
            else if (word.starts_with("-")) lines.push_back("ignored the unknown option " + word);
            else lines.push_back("ignored " + word + ": not an option, nor the value of one");
            continue;
        }
        const bool repeated = !seen.insert(switchOf->word).second;
        if (switchOf->takesValue) {
            if (i + 1 == arguments.size()) {
                lines.push_back("ignored " + word + ": no value after it");
                continue;
            }
            const std::string& value = arguments[i + 1];
            // A value that is itself a switch still counts as that switch too.
            if (!known(value)) isValue[i + 1] = true;
            if (repeated) {
                lines.push_back("ignored the repeated " + word + " " + value + ": only the first " + word + " counts");
                continue;
            }
            if (switchOf->refuses) {
                if (const auto why = switchOf->refuses(value)) {
                    lines.push_back("ignored " + word + " " + value + ": " + std::string(*why));
                    continue;
                }
            }
        } else if (switchOf->word == "--pointer-shape" && i + 1 < arguments.size() &&
                   !arguments[i + 1].starts_with("-")) {
            isValue[i + 1] = true;  // the optional file for its picture
        }
        if (repeated) continue;  // a switch without a value says the same twice
        if (switchOf->isCommand && switchOf->word != route.command) {
            lines.push_back("ignored " + word + ": one command runs at a time, and " + route.command + " comes first");
            continue;
        }
        const auto& with = switchOf->goesWith;
        if (!with.empty() && std::none_of(with.begin(), with.end(), [&](std::string_view command) {
                return commandLine.has(command);
            }))
            lines.push_back("ignored " + word + ": it goes with " + either(with));
    }
    return lines;
}

}  // namespace vorlane
