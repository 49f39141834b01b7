/*
 * Runs a private pulseaudio process and measures tones in recorded samples. Construction saves
 * PULSE_SERVER, points it at the socket in the scratch folder and launches the server; a failed
 * launch leaves no pid and a text in failure_, so a test asks running() first. A restart reuses
 * the same folder, address and extra configuration. Destruction ends the server before the old
 * PULSE_SERVER comes back. The free functions hold no state: fromS16 makes the floats that
 * strongestTone and loudestTone analyse.
 */
#include "tests/support/SoundServer.hpp"

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tessary_test {

namespace {

bool onPath(const std::string& name) {
    for (const char* folder : {"/usr/bin", "/bin", "/usr/local/bin"})
        if (::access((std::string(folder) + "/" + name).c_str(), X_OK) == 0) return true;
    return false;
}

}  // namespace

bool SoundServer::available() { return onPath("pulseaudio") && onPath("pactl") && onPath("parec") && onPath("paplay"); }

SoundServer::SoundServer(std::string extraConfig) : extraConfig_(std::move(extraConfig)) {
    // Kept as an optional, so the destructor can tell a variable that was set but empty from one
    // that was not set.
    if (const char* previous = std::getenv("PULSE_SERVER")) previousServer_ = previous;
    ::setenv("PULSE_SERVER", address().c_str(), 1);
    launch();
}

SoundServer::~SoundServer() {
    kill();
    if (previousServer_) ::setenv("PULSE_SERVER", previousServer_->c_str(), 1);
    else ::unsetenv("PULSE_SERVER");
}

std::map<std::string, std::string> SoundServer::environment() const {
    return {{"PULSE_SERVER", address()}, {"PULSE_RUNTIME_PATH", (folder() / "runtime").string()}};
}

void SoundServer::launch() {
    const auto runtime = folder() / "runtime";
    std::filesystem::create_directories(runtime);
    // A server ended by SIGKILL leaves its socket file behind, and the wait below would take that
    // file for the new server's.
    std::filesystem::remove(folder() / "native");
    {
        // The inner scope closes the stream, so the whole file is written before the server is
        // spawned to read it.
        std::ofstream config(folder() / "server.pa");
        config << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << (folder() / "native").string()
               << "\n"
               << "load-module module-null-sink sink_name=Default sink_properties=device.description=Default\n"
               << "set-default-sink Default\n";
        // Comes last, so these lines can refer to the Default sink loaded above.
        config << extraConfig_;
    }
    std::vector<std::string> environment{"HOME=" + folder().string(), "XDG_RUNTIME_DIR=" + runtime.string(),
                                         "PULSE_RUNTIME_PATH=" + runtime.string(), "PATH=/usr/bin:/bin"};
    // The pointers lead into the strings of `environment`, which must stay alive and unchanged
    // until posix_spawn returns. The same holds for argv and `arguments`.
    std::vector<char*> envp;
    for (auto& text : environment) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> arguments{"/usr/bin/pulseaudio", "--daemonize=no", "-n", "-F",
                                       (folder() / "server.pa").string(), "--exit-idle-time=-1", "--system=no",
                                       "--use-pid-file=no", "--disable-shm=yes", "--log-target=file:" +
                                       (folder() / "server.log").string()};
    std::vector<char*> argv;
    for (auto& text : arguments) argv.push_back(text.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        failure_ = std::string("pulseaudio did not start: ") + std::strerror(rc);
        return;
    }
    pid_ = pid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // Checked on each round, so a server that exits early is reaped and reported at once
        // instead of after the full 10 seconds.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            failure_ = "pulseaudio ended at start; see " + (folder() / "server.log").string();
            return;
        }
        if (std::filesystem::exists(folder() / "native")) {
            int ok = 1;
            // The socket file alone does not prove that the server answers, so a real client must
            // also succeed.
            run("pactl info", &ok);
            if (ok == 0) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    failure_ = "pulseaudio did not answer within 10 s";
    // Ends and reaps the unresponsive process, which also makes running() false.
    kill();
}

// Does nothing without a server, so calling it again, or destroying the object afterwards, is
// harmless. Resetting pid_ after the wait keeps a later call from signalling a process that has
// been given the same number.
void SoundServer::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

void SoundServer::restart() {
    kill();
    launch();
}

std::string SoundServer::run(const std::string& commandLine, int* status) const {
    const std::string full = "PULSE_SERVER='" + address() + "' " + commandLine + " 2>&1";
    std::string out;
    if (FILE* pipe = ::popen(full.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        const int rc = ::pclose(pipe);
        // Unpacks the wait status: the exit code after a normal exit, -1 when a signal ended the
        // shell.
        if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    } else if (status) {
        *status = -1;
    }
    return out;
}

// The child gets this process's environment with PULSE_SERVER replaced; the 13 characters compared
// include the equals sign. Returns -1 when the spawn fails, which end() accepts. A started child
// stays unreaped until end() waits for it.
pid_t SoundServer::start(const std::vector<std::string>& arguments) const {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, "PULSE_SERVER=", 13) != 0) environment.emplace_back(*entry);
    environment.push_back("PULSE_SERVER=" + address());
    std::vector<char*> envp;
    for (auto& text : environment) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText = arguments;
    std::vector<char*> argv;
    for (auto& text : argText) argv.push_back(text.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    return pid;
}

// Asks with SIGTERM, so a recorder can finish its work, then waits without a time limit.
void SoundServer::end(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

Tone strongestTone(const std::vector<float>& samples, int channels, double rate, double low, double high) {
    Tone tone;
    const std::size_t frames = samples.size() / static_cast<std::size_t>(channels);
    if (frames == 0) return tone;
    std::vector<double> mono(frames);
    double energy = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        // Only the first channel is analysed: stereo samples L0, R0, L1, R1 give L0, L1.
        mono[i] = samples[i * static_cast<std::size_t>(channels)];
        energy += mono[i] * mono[i];
    }
    // The level covers the whole signal, whatever its frequencies, so `low` and `high` do not
    // affect it.
    tone.rms = std::sqrt(energy / static_cast<double>(frames));
    auto power = [&](double f) {
        // Goertzel: the power at one frequency.
        const double coefficient = 2 * std::cos(2 * M_PI * f / rate);
        double s1 = 0, s2 = 0;
        for (double x : mono) {
            const double s0 = x + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    };
    // Coarse steps first, then 1 Hz steps around the strongest.
    double best = -1, coarse = low;
    for (double f = low; f <= high; f += 10)
        if (const double p = power(f); p > best) {
            best = p;
            coarse = f;
        }
    // The fine pass picks its own winner: if 440 won the coarse pass, it tries 430 to 450, clipped
    // to the given range. Starting at -1 lets a power of 0 win, so pure silence reports `low` as
    // its frequency, with an RMS of 0.
    best = -1;
    for (double f = std::max(low, coarse - 10); f <= std::min(high, coarse + 10); f += 1)
        if (const double p = power(f); p > best) {
            best = p;
            tone.frequency = f;
        }
    return tone;
}

Tone loudestTone(const std::vector<float>& samples, int channels, double rate) {
    // Counted in values, not frames: at 48000 Hz in stereo the window is 48000 values and the step
    // 9600, a tenth of a second. A recording shorter than one window skips the loop and gives a
    // zero Tone.
    const auto window = static_cast<std::size_t>(rate / 2) * static_cast<std::size_t>(channels);
    Tone best;
    std::size_t loudest = 0;
    for (std::size_t start = 0; start + window <= samples.size(); start += window / 5) {
        std::vector<float> piece(samples.begin() + static_cast<std::ptrdiff_t>(start),
                                 samples.begin() + static_cast<std::ptrdiff_t>(start + window));
        // The level is what matters here; a narrow search keeps it quick.
        if (const auto tone = strongestTone(piece, channels, rate, 430, 450); tone.rms > best.rms) {
            best = tone;
            loudest = start;
        }
    }
    if (best.rms > 0) {
        // Searches the loudest window again over the full default range, since the first search
        // covered only 430 to 450 Hz. The RMS already found stays valid.
        std::vector<float> piece(samples.begin() + static_cast<std::ptrdiff_t>(loudest),
                                 samples.begin() + static_cast<std::ptrdiff_t>(loudest + window));
        best.frequency = strongestTone(piece, channels, rate).frequency;
    }
    return best;
}

// A trailing odd byte is dropped. Dividing by 32768 maps -32768 to -1.0 and 16384 to 0.5.
std::vector<float> fromS16(const std::string& bytes) {
    std::vector<float> out(bytes.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::int16_t value = 0;
        std::memcpy(&value, bytes.data() + 2 * i, 2);
        out[i] = static_cast<float>(value) / 32768.0f;
    }
    return out;
}

}  // namespace tessary_test
