#pragma once

// The command-line diagnostics of sound: the output devices, who records from
// the virtual microphone, and the microphone's install configuration.

#include "Platform/Audio/Audio.hpp"
#include "Platform/Store/Defaults.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vorlane::soundCommands {

// The exit status when `command` is one of the sound commands, else nothing.
// The sound system is asked only by the commands that need it.
std::optional<int> run(const std::string& command, const std::function<std::shared_ptr<platform::AudioSystem>()>& audio,
                       platform::Defaults& defaults);

}  // namespace vorlane::soundCommands
