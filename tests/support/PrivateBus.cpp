/*
 * Starts a bus daemon, and scripts that connect to it, as child processes, and takes each as
 * started only once its expected output appears within 10 s. The bus comes first, since a script
 * gets its address as an argument.
 */
#include "tests/support/PrivateBus.hpp"

#include "tests/support/TestData.hpp"

#include <filesystem>

namespace tessary_test {

PrivateBus::PrivateBus() {
    if (!std::filesystem::exists("/usr/bin/dbus-daemon")) {
        error_ = "dbus-daemon is not installed";
        return;
    }
    const std::string socket = (folder_ / "bus").string();
    daemon_ = std::make_unique<HostProcess>(
        std::vector<std::string>{"--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket, "--print-address"},
        folder_.path(), std::map<std::string, std::string>{}, "/usr/bin/dbus-daemon");
    // --print-address makes the daemon write its address to the collected output, so this text
    // shows that it listens. address_ stays empty until then.
    if (!daemon_->waitForOutput("unix:path=" + socket, 10)) {
        error_ = "dbus-daemon did not start: " + daemon_->output();
        return;
    }
    address_ = "unix:path=" + socket;
}

FakeBusService::FakeBusService(const std::string& name, const std::string& busAddress) {
    const auto script = std::filesystem::path(projectRoot()) / "tests" / "support" / name;
    process_ = std::make_unique<HostProcess>(std::vector<std::string>{script.string(), busAddress}, folder_.path(),
                                             std::map<std::string, std::string>{}, "/usr/bin/python3");
    ready_ = process_->waitForOutput("ready\n", 10);
}

}  // namespace tessary_test
