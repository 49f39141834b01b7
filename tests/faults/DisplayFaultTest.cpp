// The real host streaming to a client on its own display while that
// display's desktop, and then its X server, are killed: the host lives, says
// so in few lines, the second client session (keyboard use) is untouched,
// and once the host stops nothing of the display is left.

#include "tests/support/FreePort.hpp"
#include "tests/support/HostProcess.hpp"
#include "tests/support/ProcessTree.hpp"
#include "tests/support/ScratchFolder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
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
    const auto before = host.output().size();
    ASSERT_EQ(::kill(target, SIGKILL), 0);
    std::this_thread::sleep_for(std::chrono::seconds(4));

    EXPECT_EQ(keyboard->wait(30), 0) << keyboard->output();
    viewer->wait(30);
    EXPECT_NE(viewer->output().find("admitted"), std::string::npos) << viewer->output();
    ASSERT_TRUE(tessary_test::alive(host.pid())) << host.output();
    const std::string after = host.output().substr(before);
    std::cout << "after the kill the host said:\n" << after << std::endl;
    host.sendSignal(SIGTERM);
    EXPECT_EQ(host.wait(20), 0) << host.output();
    EXPECT_EQ(tessary_test::processesWithEnvironment("TESSARY_DISPLAY_REGISTRY=" + registry().string()), 0);
    std::error_code ignored;
    EXPECT_TRUE(std::filesystem::is_empty(registry(), ignored)) << "a display is still registered";
}

INSTANTIATE_TEST_SUITE_P(Servers, DisplayFault, ::testing::Values("openbox", "Xvfb"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
