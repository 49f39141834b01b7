#pragma once

// The processes of this machine as /proc lists them, for tests that check
// what a program started and that nothing of it is left.

#include "Platform/Store/PrivateFile.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <algorithm>
#include <vector>

namespace tessary_test {

// One live process (zombies are left out).
struct ProcessInfo {
    pid_t pid = 0;
    pid_t parent = 0;
    std::string name;
};

inline std::vector<ProcessInfo> allProcesses() {
    std::vector<ProcessInfo> found;
    for (const auto& item : std::filesystem::directory_iterator("/proc")) {
        const pid_t pid = std::atoi(item.path().filename().c_str());
        if (pid <= 0) continue;
        const auto stat = platform::readWholeFile(item.path() / "stat");
        if (!stat.data) continue;
        const std::string content(stat.data->begin(), stat.data->end());
        const auto open = content.find('('), close = content.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(content.c_str() + close + 1, " %c %d", &state, &parent) != 2 || state == 'Z') continue;
        found.push_back({pid, parent, content.substr(open + 1, close - open - 1)});
    }
    return found;
}

// Every live process below `root`.
inline std::vector<ProcessInfo> descendants(pid_t root) {
    const auto all = allProcesses();
    std::vector<ProcessInfo> below;
    std::vector<pid_t> frontier{root};
    while (!frontier.empty()) {
        const pid_t parent = frontier.back();
        frontier.pop_back();
        for (const auto& p : all)
            if (p.parent == parent) {
                below.push_back(p);
                frontier.push_back(p.pid);
            }
    }
    return below;
}

inline bool alive(pid_t pid) {
    for (const auto& p : allProcesses())
        if (p.pid == pid) return true;
    return false;
}

// Live processes other than this one whose environment holds `entry`
// ("NAME=value"), such as the helpers a host started with a test's registry.
inline int processesWithEnvironment(const std::string& entry) {
    int found = 0;
    const pid_t self = ::getpid();
    for (const auto& p : allProcesses()) {
        if (p.pid == self) continue;
        const auto environ = platform::readWholeFile("/proc/" + std::to_string(p.pid) + "/environ");
        if (!environ.data) continue;
        const std::string all(environ.data->begin(), environ.data->end());
        for (std::size_t at = 0; at < all.size();) {
            const auto end = std::min(all.find('\0', at), all.size());
            if (all.compare(at, end - at, entry) == 0) {
                ++found;
                break;
            }
            at = end + 1;
        }
    }
    return found;
}

}  // namespace tessary_test
