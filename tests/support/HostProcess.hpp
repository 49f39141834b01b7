#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tessary_test {

// The real tessary-host of this build, beside the test executable.
std::filesystem::path hostExecutable();

// One run of the real host as a child process, its standard output and error
// collected. Every run points the outside services at loopback, the system
// bus at nothing and the user's folders at `home`, so nothing leaves the
// machine or touches the real home.
class HostProcess {
public:
    HostProcess(const std::vector<std::string>& arguments, const std::filesystem::path& home,
                const std::map<std::string, std::string>& environment = {},
                const std::filesystem::path& executable = hostExecutable());
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // Waits until the output holds `text`; false after `seconds` or when the
    // process ended first.
    bool waitForOutput(const std::string& text, double seconds);
    void sendSignal(int signal);
    // Waits for the end: the exit status, or 128 + the signal that ended it;
    // -1 when it did not end within `seconds` (it is then killed).
    int wait(double seconds);

    const std::string& output() const { return output_; }
    pid_t pid() const { return pid_; }

private:
    // Reads what is there, waiting up to `seconds`; false once the output closed.
    bool pump(double seconds);

    pid_t pid_ = -1;
    int outFd_ = -1;
    std::string output_;
    bool ended_ = false;
    int status_ = -1;
};

// Opens a pairing offer on the host's store (the host may be running) and
// returns its link once the pairing command waits for the device; nothing,
// with what it said in `said`, when none came within 20 s.
std::optional<std::string> pairingLink(const std::filesystem::path& store, const std::filesystem::path& home,
                                       std::string* said = nullptr);

// Runs the host to its end (at most `seconds`) and returns its status.
int runHost(const std::vector<std::string>& arguments, const std::filesystem::path& home, std::string* output,
            double seconds = 20, const std::map<std::string, std::string>& environment = {});

}  // namespace tessary_test
