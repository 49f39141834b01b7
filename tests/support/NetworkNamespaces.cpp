/*
 * Drives the ip tool through the shell to make and delete network namespaces and run commands in
 * them, and starts child processes there by running ip itself as the HostProcess executable.
 */
#include "tests/support/NetworkNamespaces.hpp"

namespace tessary_test {

NetworkNamespaces::~NetworkNamespaces() {
    for (const auto& name : made_) runShell(ipTool + " netns del " + name);
}

bool NetworkNamespaces::add(const std::string& name, std::string& problem) {
    if (runShell(ipTool + " netns add " + name, &problem) != 0) return false;
    // Recorded before the loopback comes up, so a namespace whose second step fails is still
    // deleted by the destructor. A name that ip refused to add is not recorded.
    made_.push_back(name);
    return in(name, "ip link set lo up", problem);
}

bool NetworkNamespaces::in(const std::string& name, const std::string& command, std::string& problem) {
    std::string output;
    if (runShell(ipTool + " netns exec " + name + " " + command, &output) == 0) return true;
    problem = "in " + name + ": " + command + ": " + output;
    return false;
}

std::unique_ptr<HostProcess> startInNamespace(const std::string& space, const std::string& program,
                                              std::vector<std::string> arguments, const std::filesystem::path& home,
                                              const std::map<std::string, std::string>& environment) {
    arguments.insert(arguments.begin(), {"netns", "exec", space, program});
    return std::make_unique<HostProcess>(arguments, home, environment, ipTool);
}

}  // namespace tessary_test
