#pragma once

#include "Platform/Display/DisplayRegistry.hpp"
#include "Platform/Store/PrivateFile.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace display_test {

// Processes whose parent is this test process, zombies included.
inline std::vector<pid_t> children() {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    while (dirent* entry = readdir(proc)) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        // A process that is gone by now fails the read; it is skipped.
        const auto stat = platform::readWholeFile("/proc/" + std::string(entry->d_name) + "/stat");
        if (!stat.data) continue;
        const std::string content(stat.data->begin(), stat.data->end());
        const auto close = content.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(content.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid())
            found.push_back(pid);
    }
    closedir(proc);
    return found;
}

// Each test gets a registry of its own and a backend; every child it started
// must be gone and reaped when it ends.
class DisplayFixture : public ::testing::Test {
protected:
    void useBackend(bool simulated) {
        char pattern[] = "/tmp/tessary-display-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        registry_ = pattern;
        setenv("TESSARY_DISPLAY_REGISTRY", pattern, 1);
        if (simulated) setenv("TESSARY_DISPLAY_BACKEND", "simulated", 1);
        else unsetenv("TESSARY_DISPLAY_BACKEND");
        unsetenv("TEST_HELPER_BEHAVIOUR");
    }

    void TearDown() override {
        EXPECT_TRUE(children().empty()) << "a child process was left running or unreaped";
        std::error_code ignored;
        if (!registry_.empty()) std::filesystem::remove_all(registry_, ignored);
        unsetenv("TESSARY_DISPLAY_REGISTRY");
        unsetenv("TESSARY_DISPLAY_BACKEND");
        unsetenv("TEST_HELPER_BEHAVIOUR");
    }

    std::filesystem::path registry_;
};

// Fixtures for the two display backends.
class SimulatedDisplays : public DisplayFixture {
protected:
    void SetUp() override { useBackend(true); }
};

class XvfbDisplays : public DisplayFixture {
protected:
    void SetUp() override { useBackend(false); }
};

}  // namespace display_test
