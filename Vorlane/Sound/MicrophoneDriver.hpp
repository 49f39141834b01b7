#pragma once

// The virtual microphone and speakers on Linux: a null sink "Tessary
// Microphone" whose monitor is remapped into a source apps record from, and a
// null sink "Tessary Speakers" that discards. Installing makes them exist now
// (a runner child loads the modules into the sound server) and at every later
// login (configuration files in the user's PulseAudio and PipeWire folders,
// written privately and atomically).

#include "Platform/Audio/Audio.hpp"
#include "Platform/Dispatch/Dispatch.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorlane::MicrophoneDriver {

struct Files {
    std::filesystem::path pulseDefault;  // the user's PulseAudio start file, which includes ours
    std::filesystem::path pulseDevices;  // our PulseAudio lines
    std::filesystem::path pipewire;      // our drop-in for PipeWire's PulseAudio service
};

struct Module {
    std::string name;
    std::string arguments;
};

// The user's configuration folder ($XDG_CONFIG_HOME, else ~/.config).
std::filesystem::path configFolder();
Files files(const std::filesystem::path& configFolder);

// The modules of the two devices, in load order, for PulseAudio itself or for
// PipeWire's PulseAudio service.
std::vector<Module> modules(bool forPulseAudio = true);

// A text inside double quotes: backslashes doubled, double quotes escaped.
std::string quoted(const std::string& text);

// The file contents. `existing` is the user's own start file, kept when there
// is one; nothing when a path cannot stand in the file (it holds a line end).
std::string pulseDevicesText();
std::optional<std::string> pulseDefaultText(const Files& files, const std::optional<std::string>& existing);
std::string pipewireText();

// What "--microphone-script" prints: each file's place and its content.
std::string installScript(const std::filesystem::path& configFolder);

// True when the devices were installed by an older version: our file is there
// and differs from what this version writes.
bool needsUpdate(const std::filesystem::path& configFolder);

// The child that loads the missing modules now.
struct Runner {
    std::string path;
    std::vector<std::string> arguments;
};
Runner loadRunner(platform::AudioSystem& system);

// Whether the runner's error text is exactly the form of a cancelled prompt.
bool isCancel(const std::string& errorText);

// Writes the files, runs the runner on the task pool (draining its output and
// error while it runs) and calls `completion` exactly once on `main`: with
// nothing on success or a cancel, with a message for the user otherwise.
void install(std::shared_ptr<platform::AudioSystem> system, const std::filesystem::path& configFolder,
             const Runner& runner, platform::Executor& pool, platform::Executor& main,
             std::function<void(std::optional<std::string>)> completion);

}  // namespace vorlane::MicrophoneDriver
