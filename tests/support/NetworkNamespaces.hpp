#pragma once

// Network namespaces a test makes for itself (as root), so that what its
// programs send stays inside them.

#include "tests/support/HostProcess.hpp"
#include "tests/support/Shell.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tessary_test {

inline const std::string ipTool = "/usr/sbin/ip";

// The namespaces added through it, deleted again whatever happens.
class NetworkNamespaces {
public:
    NetworkNamespaces() = default;
    ~NetworkNamespaces();
    NetworkNamespaces(const NetworkNamespaces&) = delete;
    NetworkNamespaces& operator=(const NetworkNamespaces&) = delete;

    // Adds the namespace with its loopback up; false with the problem.
    bool add(const std::string& name, std::string& problem);
    // Runs a command line inside a namespace; false with the problem.
    bool in(const std::string& name, const std::string& command, std::string& problem);

private:
    std::vector<std::string> made_;
};

// A process started inside a namespace; killed when it goes.
std::unique_ptr<HostProcess> startInNamespace(const std::string& space, const std::string& program,
                                              std::vector<std::string> arguments, const std::filesystem::path& home,
                                              const std::map<std::string, std::string>& environment = {});

}  // namespace tessary_test
