// The real host streaming to a client that listens to the machine's sound,
// with a second display of the same device beside it, while its private
// sound server is killed and started again: the host lives and says so in
// one line, the sound is captured again soon after the server is back, the
// second display keeps streaming, and nothing of the host is left behind.

#include "Vorlane/Sound/MicrophoneDriver.hpp"
#include "tests/faults/Occurrences.hpp"
#include "tests/support/FreePort.hpp"
#include "tests/support/HostProcess.hpp"
#include "tests/support/ProcessTree.hpp"
#include "tests/support/ScratchFolder.hpp"
#include "tests/support/SoundServer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using tessary_test::HostProcess;
using tessary_test::SoundServer;

TEST(SoundServerFault, KilledAndStartedAgainMidSessionTheSoundComesBack) {
    if (!SoundServer::available()) GTEST_SKIP() << "pulseaudio is not installed";
    tessary_test::ScratchFolder folder;
    std::optional<SoundServer> server;
    server.emplace(vorlane::MicrophoneDriver::pulseDevicesText());
    ASSERT_TRUE(server->running()) << server->failure();
    const auto registry = folder / "displays";
    std::filesystem::create_directories(registry);
    const auto home = folder / "home";
    const std::string port = tessary_test::freeUdpPort();
    const std::map<std::string, std::string> environment = {{"TESSARY_DISPLAY_REGISTRY", registry.string()}};
    HostProcess host({"--store-dir", (folder / "store").string(), "--port", port}, home, environment);
    ASSERT_TRUE(host.waitForOutput("listening on UDP " + port, 20)) << host.output();
    std::string said;
    const auto link = tessary_test::pairingLink(folder / "store", home, &said);
    ASSERT_TRUE(link) << said;
    const auto client = [&](std::vector<std::string> extra) {
        std::vector<std::string> arguments = {"--host", "127.0.0.1", "--port", port, "--keys", (folder / "keys").string(),
                                              "--size", "640x360", "--fps", "30"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return std::make_unique<HostProcess>(arguments, home, environment,
                                             tessary_test::hostExecutable().parent_path() / "tessary-test-client");
    };

    auto listener = client({"--link", *link, "--seconds", "14", "--audio-out", (folder / "heard.wav").string()});
    ASSERT_TRUE(host.waitForOutput("sound: sent to the client", 30)) << host.output();
    auto second = client({"--second-display", "--seconds", "8", "--video-out", (folder / "second.hevc").string()});
    std::this_thread::sleep_for(std::chrono::seconds(1));

    server->kill();
    ASSERT_TRUE(host.waitForOutput("sound: the Mac's sound is no longer captured", 5)) << host.output();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    server->restart();
    ASSERT_TRUE(server->running()) << server->failure();
    const auto back = std::chrono::steady_clock::now();
    // Two seconds from the server's return, with some room for a loaded machine.
    EXPECT_TRUE(host.waitForOutput("sound: the Mac's sound is captured again", 3)) << host.output();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - back).count(), 3);

    EXPECT_EQ(second->wait(30), 0) << second->output();
    EXPECT_NE(second->output().find("frames="), std::string::npos);
    EXPECT_EQ(second->output().find("frames=0 "), std::string::npos) << second->output();
    EXPECT_EQ(listener->wait(40), 0) << listener->output();
    const std::string said_ = host.output();
    EXPECT_EQ(tessary_test::occurrences(said_, "no longer captured"), 1) << said_;
    EXPECT_EQ(tessary_test::occurrences(said_, "cannot be captured"), 0) << said_;

    host.sendSignal(SIGTERM);
    EXPECT_EQ(host.wait(20), 0) << host.output();
    EXPECT_EQ(tessary_test::processesWithEnvironment("TESSARY_DISPLAY_REGISTRY=" + registry.string()), 0);
}

}  // namespace
