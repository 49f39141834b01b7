// What a host leaves in the temporary and runtime folders: nothing once it
// ends, and what a killed one left is removed at the next start, but never
// what a host still running holds (hosts and tests run side by side). A
// "killed host" here is a child process that ends with _exit, tearing nothing
// down, as SIGKILL would.

#include "Platform/Display/DisplayRegistry.hpp"
#include "Platform/System/SessionBus.hpp"
#include "tests/support/ScratchFolder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(folder, error)) found.push_back(item.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
}

// A child process that runs `work`, hands back the line it returns, and then
// either ends at once (killed) or waits until told to end and runs `atEnd`.
class Child {
public:
    template <typename Work, typename AtEnd>
    Child(Work work, bool killed, AtEnd atEnd) {
        int said[2], told[2];
        if (::pipe(said) != 0 || ::pipe(told) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(said[0]);
            ::close(told[1]);
            std::string line = work();
            line.push_back('\n');
            if (::write(said[1], line.data(), line.size()) < 0) ::_exit(2);
            if (killed) ::_exit(0);
            char byte = 0;
            while (::read(told[0], &byte, 1) < 0) {
            }
            atEnd();
            ::_exit(0);
        }
        ::close(said[1]);
        ::close(told[0]);
        tell_ = told[1];
        std::string line;
        char c = 0;
        while (::read(said[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(said[0]);
        line_ = line;
        if (killed) finish();
    }
    ~Child() { finish(); }
    const std::string& line() const { return line_; }
    // Tells a waiting child to end, and waits for it.
    void finish() {
        if (tell_ >= 0) ::close(tell_);
        tell_ = -1;
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int tell_ = -1;
    std::string line_;
};

TEST(Leftovers, APrivateBusFolderOfAKilledHostIsRemovedAtTheNextStartAndARunningHostsIsNot) {
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "not installed: dbus-daemon";
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    auto startBus = [] {
        std::string note;
        if (!platform::SessionBus::ensure(note)) return std::string();
        return platform::SessionBus::runtimeFolder();
    };
    Child killed(startBus, true, [] {});
    Child running(startBus, false, [] { platform::SessionBus::end(); });
    ASSERT_FALSE(killed.line().empty());
    ASSERT_FALSE(running.line().empty());
    EXPECT_TRUE(fs::exists(killed.line())) << "the killed host's folder is there to be removed";

    platform::SessionBus::removeLeftovers();
    EXPECT_FALSE(fs::exists(killed.line()));
    EXPECT_TRUE(fs::exists(running.line())) << "a running host's folder was removed";

    // A host that ends takes its folder along.
    running.finish();
    EXPECT_FALSE(fs::exists(running.line()));
}

TEST(Leftovers, TheDisplayFilesOfAKilledOwnerAreRemovedAtTheNextStartAndARunningOwnersAreNot) {
    tessary_test::ScratchFolder registry;
    ::setenv("TESSARY_DISPLAY_REGISTRY", registry.path().c_str(), 1);
    auto claim = [](std::uint32_t id) {
        auto entry = platform::DisplayRegistry::claim(id);
        platform::DisplayDescription shown;
        shown.pointWidth = 640;
        shown.pointHeight = 480;
        shown.xDisplay = std::string(":").append(std::to_string(id));
        if (!entry || !entry->publish(shown) || !platform::DisplayRegistry::setOrigin(id, 640, 0)) ::_exit(3);
        entry.release();  // the owner is killed: nothing of it is torn down
        return std::string("claimed");
    };
    Child killed([&] { return claim(5); }, true, [] {});
    ASSERT_EQ(killed.line(), "claimed");
    EXPECT_EQ(names(registry.path()), (std::vector<std::string>{"display-5.info", "display-5.lock", "display-5.origin"}));

    auto running = platform::DisplayRegistry::claim(6);
    ASSERT_TRUE(running);
    platform::DisplayDescription shown;
    shown.pointWidth = 320;
    shown.pointHeight = 200;
    ASSERT_TRUE(running->publish(shown));

    platform::DisplayRegistry::removeLeftovers();
    EXPECT_EQ(names(registry.path()), (std::vector<std::string>{"display-6.info", "display-6.lock"}));
    EXPECT_EQ(platform::DisplayRegistry::online(), (std::vector<std::uint32_t>{6}));

    // The number is free again, and an owner that ends leaves nothing.
    auto again = platform::DisplayRegistry::claim(5);
    EXPECT_TRUE(again);
    again.reset();
    running.reset();
    EXPECT_EQ(names(registry.path()), std::vector<std::string>{});
    ::unsetenv("TESSARY_DISPLAY_REGISTRY");
}

}  // namespace
