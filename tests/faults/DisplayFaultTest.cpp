// The real host streaming to a client on its own display while that
// display's desktop, or its X server, is killed: the host lives and says so
// in one line, a display without its desktop streams on, one whose X server
// is gone is replaced by a new one that streams, the device's other session
// (keyboard use) is untouched, and once the host stops nothing of the
// display is left (no listing, no process, no lock file or socket of its
// server).

#include "Platform/Display/DisplayRegistry.hpp"
#include "tests/faults/Occurrences.hpp"
#include "tests/support/FreePort.hpp"
#include "tests/support/HostProcess.hpp"
#include "tests/support/ProcessTree.hpp"
#include "tests/support/ScratchFolder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <map>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using tessary_test::HostProcess;

class DisplayFault : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        for (const char* needed : {"Xvfb", GetParam()})
            if (std::system(("command -v " + std::string(needed) + " >/dev/null 2>&1").c_str()) != 0)
                GTEST_SKIP() << needed << " is not installed";
        std::filesystem::create_directories(registry());
    }
    std::filesystem::path registry() const { return folder_ / "displays"; }
    std::filesystem::path home() const { return folder_ / "home"; }
    std::map<std::string, std::string> environment() const { return {{"TESSARY_DISPLAY_REGISTRY", registry().string()}}; }
    std::unique_ptr<HostProcess> client(const std::string& port, std::vector<std::string> extra) {
        std::vector<std::string> arguments = {"--host", "127.0.0.1", "--port", port, "--keys", (folder_ / "keys").string(),
                                              "--size", "640x360", "--fps", "30"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return std::make_unique<HostProcess>(arguments, home(), environment(),
                                             tessary_test::hostExecutable().parent_path() / "tessary-test-client");
    }
    // The number of the X server of the display the registry lists.
    std::optional<std::string> serverNumber() {
        setenv("TESSARY_DISPLAY_REGISTRY", registry().c_str(), 1);
        std::optional<std::string> number;
        for (const auto id : platform::DisplayRegistry::online())
            if (const auto shown = platform::DisplayRegistry::describe(id); shown && shown->xDisplay.size() > 1)
                number = shown->xDisplay.substr(1);
        unsetenv("TESSARY_DISPLAY_REGISTRY");
        return number;
    }
    // Whether an X server listens on that number's socket.
    static bool listening(const std::string& number) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = "/tmp/.X11-unix/X" + number;
        path.copy(address.sun_path, std::min(path.size(), sizeof address.sun_path - 1));
        const int probe = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const bool answered = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(probe);
        return answered;
    }
    // The host's descendant of this name, once there is one.
    pid_t waitForChild(pid_t host, const std::string& name) {
        for (int i = 0; i < 100; ++i) {
            for (const auto& p : tessary_test::descendants(host))
                if (p.name == name) return p.pid;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return -1;
    }

    tessary_test::ScratchFolder folder_;
};

TEST_P(DisplayFault, KilledMidSessionTheHostLivesAndLeavesNothing) {
    const std::string victim = GetParam();
    const std::string port = tessary_test::freeUdpPort();
    HostProcess host({"--store-dir", (folder_ / "store").string(), "--port", port}, home(), environment());
    ASSERT_TRUE(host.waitForOutput("listening on UDP " + port, 20)) << host.output();
    std::string said;
    const auto link = tessary_test::pairingLink(folder_ / "store", home(), &said);
    ASSERT_TRUE(link) << said;
    auto viewer = client(port, {"--link", *link, "--seconds", "12", "--video-out", (folder_ / "video.hevc").string()});
    ASSERT_TRUE(host.waitForOutput("capture started", 30)) << host.output();
    auto keyboard = client(port, {"--display", "2", "--seconds", "8"});
    const pid_t target = waitForChild(host.pid(), victim);
    ASSERT_GT(target, 0) << "no " << victim << " below the host";
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto number = victim == "Xvfb" ? serverNumber() : std::nullopt;
    if (victim == "Xvfb") {
        ASSERT_TRUE(number) << "no display is listed";
    }
    const auto before = host.output().size();
    ASSERT_EQ(::kill(target, SIGKILL), 0);
    std::this_thread::sleep_for(std::chrono::seconds(4));

    EXPECT_EQ(keyboard->wait(30), 0) << keyboard->output();  // the other session is untouched
    EXPECT_NE(keyboard->output().find("frames="), std::string::npos) << keyboard->output();
    viewer->wait(30);
    EXPECT_NE(viewer->output().find("admitted"), std::string::npos) << viewer->output();
    ASSERT_TRUE(tessary_test::alive(host.pid())) << host.output();
    host.sendSignal(SIGTERM);
    EXPECT_EQ(host.wait(20), 0) << host.output();
    const std::string after = host.output().substr(before);
    if (victim == "Xvfb") {
        // No restarts on a display that is gone: one line, and a new
        // display whose pictures are sent.
        EXPECT_EQ(tessary_test::occurrences(after, "capture stopped"), 0) << after;
        EXPECT_EQ(tessary_test::occurrences(after, "capture could not be restarted"), 0) << after;
        const std::regex replaced("the X server of display [0-9]+ went away; display [0-9]+ takes its place\n");
        std::smatch found;
        ASSERT_TRUE(std::regex_search(after, found, replaced)) << after;
        EXPECT_EQ(tessary_test::occurrences(after, " went away"), 1) << after;
        const std::string later = found.suffix();
        EXPECT_TRUE(std::regex_search(later, std::regex("sent [1-9][0-9]* fps"))) << after;
        // What the killed server left is gone with its display.
        long owner = 0;
        const bool locked = static_cast<bool>(std::ifstream("/tmp/.X" + *number + "-lock") >> owner);
        EXPECT_TRUE(!locked || owner != target) << "the lock file of :" << *number << " stayed";
        EXPECT_TRUE(!std::filesystem::exists("/tmp/.X11-unix/X" + *number) || listening(*number))
            << "the socket of :" << *number << " stayed";
    } else {
        // The display streams on without its desktop; one line says so.
        EXPECT_EQ(tessary_test::occurrences(after, "capture stopped"), 0) << after;
        EXPECT_EQ(tessary_test::occurrences(after, "virtual display: its desktop ended; the display streams on without it"),
                  1)
            << after;
        EXPECT_NE(viewer->output().find("frames="), std::string::npos) << viewer->output();
        EXPECT_EQ(viewer->output().find("frames=0 "), std::string::npos) << viewer->output();
    }
    EXPECT_EQ(tessary_test::occurrences(after, "WARNING"), 0) << after;
    EXPECT_EQ(tessary_test::processesWithEnvironment("TESSARY_DISPLAY_REGISTRY=" + registry().string()), 0);
    // Lock files stay by design; no display may still be listed.
    for (const auto& e : std::filesystem::directory_iterator(registry()))
        EXPECT_EQ(e.path().extension(), ".lock") << "still registered: " << e.path();
}

INSTANTIATE_TEST_SUITE_P(Servers, DisplayFault, ::testing::Values("openbox", "Xvfb"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
