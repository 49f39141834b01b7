// The real host streaming its test pattern on a loopback port to the scripted
// client, with and without datagrams lost on the way in.

#include "tests/support/HostProcess.hpp"
#include "tests/support/ScratchFolder.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

using tessary_test::HostProcess;

struct ClientSeen {
    long frames = 0;
    long keyframes = 0;
    long lost = 0;
    long resent = 0;
};

ClientSeen parseClient(const std::string& output) {
    ClientSeen seen;
    std::smatch match;
    if (std::regex_search(output, match, std::regex(R"(frames=(\d+) keyframes=(\d+) bytes=\d+ lost=(\d+) resent=(\d+))"))) {
        seen.frames = std::stol(match[1]);
        seen.keyframes = std::stol(match[2]);
        seen.lost = std::stol(match[3]);
        seen.resent = std::stol(match[4]);
    }
    return seen;
}

// Frames the host's statistics lines say it sent, period by period.
long framesLoggedAsSent(const std::string& output) {
    long frames = 0;
    const std::regex line(R"(sent (\d+) fps, )");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator(); ++it)
        frames += 2 * std::stol((*it)[1]);
    return frames;
}

class TestPatternEndToEnd : public ::testing::TestWithParam<int> {};

TEST_P(TestPatternEndToEnd, ClientReceivesTheStream) {
    const int dropPercent = GetParam();
    tessary_test::ScratchFolder folder;
    const auto home = folder.path() / "home";
    const auto store = (folder.path() / "store").string();
    const std::string port = std::to_string(47900 + dropPercent);

    HostProcess host({"--store-dir", store, "--test-pattern", "--port", port}, home);
    ASSERT_TRUE(host.waitForOutput("listening on UDP " + port, 20)) << host.output();

    HostProcess pairing({"--store-dir", store, "--pair", "--no-window"}, home);
    ASSERT_TRUE(pairing.waitForOutput("Waiting for the device", 20)) << pairing.output();
    std::smatch link;
    const std::string pairingOutput = pairing.output();
    ASSERT_TRUE(std::regex_search(pairingOutput, link, std::regex(R"(tessary://pair\?\S+)"))) << pairingOutput;

    const auto client = tessary_test::hostExecutable().parent_path() / "tessary-test-client";
    HostProcess scripted({"--host", "127.0.0.1", "--port", port, "--keys", (folder.path() / "keys").string(), "--link",
                          link.str(), "--size", "1280x720", "--fps", "60", "--seconds", "3", "--drop",
                          std::to_string(dropPercent), "--video-out", (folder.path() / "video.bin").string()},
                         home, {}, client);
    ASSERT_EQ(scripted.wait(30), 0) << scripted.output();
    ASSERT_TRUE(host.waitForOutput("session stopped", 10)) << host.output();

    const std::string hostOutput = host.output();
    EXPECT_NE(hostOutput.find("encoder ready (low-latency rate control: false); bitrate starts at "), std::string::npos);
    EXPECT_NE(hostOutput.find("streaming the test pattern (no display, no capture)"), std::string::npos);

    const ClientSeen seen = parseClient(scripted.output());
    // The host's first statistics period covers two of the client's three
    // seconds: at least that many frames were sent, and on a clean link all
    // of them arrived whole.
    const long logged = framesLoggedAsSent(hostOutput);
    EXPECT_GE(logged, 2) << hostOutput;
    if (dropPercent == 0) {
        EXPECT_GE(seen.frames, logged) << scripted.output();
        EXPECT_GE(seen.keyframes, 1);
        EXPECT_EQ(seen.lost, 0);
    } else {
        // Losses on the way in cost frames but leave the stream running.
        EXPECT_GE(seen.frames, 1) << scripted.output();
    }
}

INSTANTIATE_TEST_SUITE_P(Drops, TestPatternEndToEnd, ::testing::Values(0, 10));

}  // namespace
