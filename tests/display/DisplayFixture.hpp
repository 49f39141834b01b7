#pragma once

#include "Platform/DisplayRegistry.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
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
        // Read with plain calls: a process that is gone by now makes the read
        // fail, and a stream would throw for that.
        const int fd = ::open(("/proc/" + std::string(entry->d_name) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char buffer[1024];
        const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
        ::close(fd);
        if (n <= 0) continue;
        const std::string content(buffer, static_cast<std::size_t>(n));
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
