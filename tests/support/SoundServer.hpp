#pragma once

// A private sound server for one test: `pulseaudio` on a Unix socket in a
// folder of its own, with a null sink "Default" as the machine's output, ended
// when the object goes. While it lives, PULSE_SERVER in this process points
// at it, so libpulse here and the tools the test runs reach it and no other.

#include "tests/support/ScratchFolder.hpp"

#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tessary_test {

class SoundServer {
public:
    // False when the binaries are missing; a test then skips.
    static bool available();

    // `extraConfig`: lines of the server's start file after its own (the
    // virtual microphone's modules, say).
    explicit SoundServer(std::string extraConfig = {});
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    bool running() const { return pid_ > 0; }
    const std::string& failure() const { return failure_; }
    std::string address() const { return "unix:" + (folder_.path() / "native").string(); }
    // What a child needs to reach this server.
    std::map<std::string, std::string> environment() const;
    const std::filesystem::path& folder() const { return folder_.path(); }

    // Runs a pulseaudio tool (pactl, paplay, ...) to its end; its output.
    std::string run(const std::string& commandLine, int* status = nullptr) const;
    // Starts one in the background; end it with end().
    pid_t start(const std::vector<std::string>& arguments) const;
    static void end(pid_t pid);

    // Stops the server at once (as a crash would) and starts it again.
    void kill();
    void restart();

private:
    void launch();

    ScratchFolder folder_;
    std::string extraConfig_;
    pid_t pid_ = -1;
    std::string failure_;
    std::optional<std::string> previousServer_;
};

// The strongest frequency of interleaved stereo (or mono) samples between
// `low` and `high` Hz in 1 Hz steps, and the samples' RMS level.
struct Tone {
    double frequency = 0;
    double rms = 0;
};
Tone strongestTone(const std::vector<float>& samples, int channels, double rate, double low = 100, double high = 2000);
// The tone of the loudest half second (in steps of a tenth), for recordings
// that start and end in silence.
Tone loudestTone(const std::vector<float>& samples, int channels, double rate);
// Samples of a little-endian 16-bit raw recording as floats.
std::vector<float> fromS16(const std::string& bytes);

}  // namespace tessary_test
