#include "Vorlane/Sound/MicrophoneDriver.hpp"

#include "Platform/Store/PrivateFile.hpp"
#include "Platform/System/Process.hpp"
#include "Vorlane/Server/Log.hpp"
#include "Vorlane/Sound/SoundDevices.hpp"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>

namespace vorlane::MicrophoneDriver {

namespace {

constexpr const char* failedMessage = "The Tessary Microphone could not be installed.";
constexpr const char* systemPulseDefault = "/etc/pulse/default.pa";

std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::string includeLine(const std::filesystem::path& devices) { return ".include " + devices.string(); }

std::optional<std::string> readText(const std::filesystem::path& path) {
    const auto read = platform::readWholeFile(path);
    if (!read.data) return std::nullopt;
    return std::string(read.data->begin(), read.data->end());
}

void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    platform::writeFilePrivately(path, platform::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace

std::filesystem::path configFolder() { return platform::xdgFolder("XDG_CONFIG_HOME", ".config"); }

Files files(const std::filesystem::path& folder) {
    return Files{folder / "pulse" / "default.pa", folder / "pulse" / "tessary-microphone.pa",
                 folder / "pipewire" / "pipewire-pulse.conf.d" / "tessary-microphone.conf"};
}

std::vector<Module> modules(bool forPulseAudio) {
    using namespace soundDevices;
    // PulseAudio's null sink takes back what it mixed whenever a stream that ran
    // dry gets sound again, and so does its monitor: a microphone fed packet by
    // packet would then never be heard. PipeWire has no such rewinds.
    const std::string noRewinds = forPulseAudio ? " norewinds=1" : "";
    return {
        {"module-null-sink", std::string("sink_name=") + microphoneUID + " rate=48000 channels=2" + noRewinds +
                                 " sink_properties='device.description=\"" + microphoneName + "\"'"},
        {"module-remap-source", std::string("master=") + microphoneUID + ".monitor source_name=" + microphoneSourceName +
                                    " source_properties='device.description=\"" + microphoneName + "\"'"},
        {"module-null-sink", std::string("sink_name=") + speakersUID + " sink_properties='device.description=\"" +
                                 speakersName + "\"'"},
    };
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string pulseDevicesText() {
    std::string out = "# Tessary Microphone and Tessary Speakers, added by Tessary Host.\n";
    for (const auto& module : modules()) out += "load-module " + module.name + " " + module.arguments + "\n";
    return out;
}

std::optional<std::string> pulseDefaultText(const Files& paths, const std::optional<std::string>& existing) {
    // The start file takes the rest of an include line as the path, as it is.
    if (paths.pulseDevices.string().find_first_of("\r\n") != std::string::npos) return std::nullopt;
    const std::string include = includeLine(paths.pulseDevices);
    std::string text;
    if (existing) {
        text = *existing;
        if (text.find(include + "\n") != std::string::npos) return text;
        if (!text.empty() && text.back() != '\n') text += '\n';
    } else {
        text = std::string(".include ") + systemPulseDefault + "\n";
    }
    return text + ".nofail\n" + include + "\n";
}

std::string pipewireText() {
    std::string out = "# Tessary Microphone and Tessary Speakers, added by Tessary Host.\npulse.cmd = [\n";
    for (const auto& module : modules(false))
        out += "    { cmd = \"load-module\" args = " + quoted(module.name + " " + module.arguments) +
               " flags = [ \"nofail\" ] }\n";
    return out + "]\n";
}

std::string installScript(const std::filesystem::path& folder) {
    const auto paths = files(folder);
    const auto existing = readText(paths.pulseDefault);
    const auto pulseDefault = pulseDefaultText(paths, existing);
    std::string out;
    out += "# file " + quoted(paths.pipewire.string()) + "\n" + pipewireText();
    out += "# file " + quoted(paths.pulseDevices.string()) + "\n" + pulseDevicesText();
    out += "# file " + quoted(paths.pulseDefault.string()) + "\n" +
           pulseDefault.value_or("# (this folder cannot be named in the start file)\n");
    return out;
}

bool needsUpdate(const std::filesystem::path& folder) {
    const auto installed = readText(files(folder).pulseDevices);
    return installed && *installed != pulseDevicesText();
}

Runner loadRunner(platform::AudioSystem& system) {
    using namespace soundDevices;
    const bool hasMicrophone = system.deviceWithUID(microphoneUID).has_value();
    const bool hasSpeakers = system.deviceWithUID(speakersUID).has_value();
    const auto all = modules();
    std::vector<Module> missing;
    if (!hasMicrophone) missing.insert(missing.end(), all.begin(), all.begin() + 2);
    if (!hasSpeakers) missing.push_back(all[2]);
    std::string script;
    for (const auto& module : missing) {
        if (!script.empty()) script += " && ";
        script += "pactl load-module " + shellQuoted(module.name) + " " + shellQuoted(module.arguments);
    }
    if (script.empty()) script = "true";
    return Runner{"/bin/sh", {"-c", script}};
}

bool isCancel(const std::string& errorText) {
    // The prompt's own form: the last line ends with the code in parentheses.
    const std::string text = trimmed(errorText);
    const auto lineStart = text.find_last_of('\n');
    const std::string last = lineStart == std::string::npos ? text : text.substr(lineStart + 1);
    const std::string code = "(-128)";
    if (last.size() < code.size() || last.compare(last.size() - code.size(), code.size(), code) != 0) return false;
    return last.size() == code.size() || last[last.size() - code.size() - 1] == ' ';
}

void install(std::shared_ptr<platform::AudioSystem> system, const std::filesystem::path& folder, const Runner& runner,
             platform::Executor& pool, platform::Executor& main,
             std::function<void(std::optional<std::string>)> completion) {
    const auto paths = files(folder);
    try {
        const auto pulseDefault = pulseDefaultText(paths, readText(paths.pulseDefault));
        if (!pulseDefault) throw std::runtime_error("the configuration folder's name holds a line end");
        write(paths.pulseDevices, pulseDevicesText());
        write(paths.pulseDefault, *pulseDefault);
        write(paths.pipewire, pipewireText());
    } catch (const std::exception& error) {
        log("microphone: Tessary Microphone could not be installed (" + outsideText(error.what()) + ")");
        completion(std::string(failedMessage));
        return;
    }
    platform::Process::Options options;
    options.pipeOutput = true;
    options.pipeError = true;
    std::string error;
    std::shared_ptr<platform::Process> child = platform::Process::spawn(runner.path, runner.arguments, options, error);
    if (!child) {
        completion(std::string(failedMessage));
        return;
    }
    pool.post([child, system, &main, completion = std::move(completion)]() mutable {
        // Both pipes are read until they close, so a child that writes a lot
        // never blocks on a full pipe.
        std::string errorText;
        std::array<pollfd, 2> fds{{{child->outputFd(), POLLIN, 0}, {child->releaseErrorFd(), POLLIN, 0}}};
        char buffer[4096];
        while (fds[0].fd >= 0 || fds[1].fd >= 0) {
            if (poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0) continue;
                const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    if (i == 1 && errorText.size() < 65536) errorText.append(buffer, static_cast<std::size_t>(n));
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                if (i == 1) close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
        child->waitFor(std::chrono::hours(24));
        const int status = child->exitStatus().value_or(-1);
        const bool present = system->deviceWithUID(soundDevices::microphoneUID).has_value() &&
                             system->deviceWithUID(soundDevices::speakersUID).has_value();
        main.post([status, present, errorText = platform::repairUtf8(errorText), completion = std::move(completion)] {
            if (status == 0 && present) {
                log("microphone: Tessary Microphone installed from the app");
                completion(std::nullopt);
            } else if (isCancel(errorText)) {
                completion(std::nullopt);
            } else {
                log("microphone: Tessary Microphone could not be installed (" + outsideText(trimmed(errorText)) + ")");
                completion(std::string(failedMessage));
            }
        });
    });
}

}  // namespace vorlane::MicrophoneDriver
