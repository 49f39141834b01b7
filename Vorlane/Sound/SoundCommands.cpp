#include "Vorlane/Sound/SoundCommands.hpp"

#include "Vorlane/Server/Log.hpp"
#include "Vorlane/Sound/AudioPlayer.hpp"
#include "Vorlane/Sound/MicrophoneDemand.hpp"
#include "Vorlane/Sound/MicrophoneDriver.hpp"
#include "Vorlane/Sound/SoundDevices.hpp"
#include "Vorlane/Sound/SoundOutput.hpp"

#include <cstdio>
#include <unistd.h>

namespace vorlane::soundCommands {

namespace {

void print(const std::string& text) { std::printf("%s\n", text.c_str()); }

}  // namespace

std::optional<int> run(const std::string& command, const std::function<std::shared_ptr<platform::AudioSystem>()>& audio,
                       platform::Defaults& defaults) {
    if (command == "--microphone-script") {
        std::fputs(MicrophoneDriver::installScript(MicrophoneDriver::configFolder()).c_str(), stdout);
        return 0;
    }
    if (command == "--sound-outputs") {
        SoundOutput output(audio(), defaults);
        const std::string choice = output.choice();
        for (const auto& device : output.devices())
            print(std::string(device.uid == choice ? "*" : " ") + " " + outsideText(device.name) + "  [" +
                  outsideText(device.uid) + "]");
        if (choice == SoundOutput::unchanged) print("* (leave unchanged)");
        return 0;
    }
    if (command == "--microphone-listeners") {
        auto system = audio();
        const auto device = AudioPlayer::device(*system, soundDevices::microphoneUID);
        if (!device) {
            print("This Mac has no Tessary Microphone device.");
            return 1;
        }
        const auto listeners = MicrophoneDemand::listeners(*system, *device, static_cast<std::int32_t>(getpid()));
        if (!listeners) {
            print("macOS does not say who records.");
        } else if (listeners->empty()) {
            print("Nobody records from the Tessary Microphone.");
        } else {
            std::string lines;
            for (const auto& listener : *listeners) {
                if (!lines.empty()) lines += "\n";
                lines += outsideText(listener.name) + " (" + std::to_string(listener.pid) + ")";
            }
            print(lines);
        }
        return 0;
    }
    return std::nullopt;
}

}  // namespace vorlane::soundCommands
