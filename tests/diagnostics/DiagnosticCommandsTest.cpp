// The display side's diagnostic commands run as the real host: the plan and
// band checks, the throughput test and the self-test on real virtual
// displays, their usage errors and their end by a signal.

#include "Platform/Display/DisplayRegistry.hpp"
#include "Vorlane/main/SelfTest.hpp"
#include "tests/support/HostProcess.hpp"
#include "tests/support/ScratchFolder.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <sstream>
#include <thread>

namespace {

using tessary_test::HostProcess;
using tessary_test::runHost;

class DiagnosticCommands : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(registry()); }
    std::filesystem::path registry() const { return home / "displays"; }
    std::map<std::string, std::string> environment() const {
        return {{"TESSARY_DISPLAY_REGISTRY", registry().string()}};
    }
    std::vector<std::string> withStore(std::vector<std::string> words) const {
        words.push_back("--store-dir");
        words.push_back((home / "store").string());
        return words;
    }
    int run(const std::vector<std::string>& words, std::string& output, double seconds = 60) {
        return runHost(withStore(words), home.path(), &output, seconds, environment());
    }
    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> all;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) all.push_back(line);
        return all;
    }
    // Displays whose owner still runs, in this test's registry.
    bool displaysLeft() const {
        setenv("TESSARY_DISPLAY_REGISTRY", registry().c_str(), 1);
        const bool left = !platform::DisplayRegistry::online().empty();
        unsetenv("TESSARY_DISPLAY_REGISTRY");
        return left;
    }
    tessary_test::ScratchFolder home;
};

TEST_F(DiagnosticCommands, PlanCheckPrintsTheEightSamplesAndBandCheckFindsNothing) {
    std::string output;
    ASSERT_EQ(run({"--plan-check"}, output), 0) << output;
    const auto printed = lines(output);
    ASSERT_EQ(printed.size(), 8u) << output;
    EXPECT_EQ(printed[0], "2852x2006 scale 2: display 2852x2006 at 2x, 2x");
    EXPECT_EQ(printed[7].rfind("3840x2160 scale 1: display 3840x2160 at 1x, ", 0), 0u) << printed[7];

    ASSERT_EQ(run({"--band-check"}, output), 0) << output;
    EXPECT_EQ(output, "menu bar band: all fine\n");
}

TEST_F(DiagnosticCommands, SizesAndRatesOutOfRangeAreUsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {"--throughput", "--fps", "0"},
        {"--selftest", "--fps", "-5"},
        {"--selftest", "--size", "32x720"},
        {"--throughput", "--size", "1280x8194"},
    };
    for (const auto& words : cases) {
        std::string output;
        EXPECT_EQ(run(words, output), 1) << output;
        const auto printed = lines(output);
        ASSERT_FALSE(printed.empty());
        EXPECT_EQ(printed.back(), "usage: " + words[0] +
                                      " [--size WxH] [--fps N], with W and H from 64 to 8192 and N above 0");
        EXPECT_EQ(output.find("2x (HiDPI)"), std::string::npos) << output;
    }
    EXPECT_FALSE(displaysLeft());
}

TEST_F(DiagnosticCommands, ThroughputAt720pPassesWithItsLine) {
    std::string output;
    ASSERT_EQ(run({"--throughput", "--size", "1280x720", "--fps", "60"}, output), 0) << output;
    EXPECT_TRUE(std::regex_search(
        output, std::regex(R"(throughput 1280x720, asked 60 fps, display refresh 60 Hz: captured \d+\.\d fps, )"
                           R"(encoded \d+\.\d fps, encode latency avg \d+\.\d ms / max \d+\.\d ms, \d+\.\d Mbit/s, )"
                           R"(\d+ skipped, low-latency RC false\n)")))
        << output;
    EXPECT_FALSE(displaysLeft());
}

TEST_F(DiagnosticCommands, SelfTestPassesWithEveryStagePassedOrSkipped) {
    std::string output;
    ASSERT_EQ(run({"--selftest"}, output), 0) << output;
    for (const char* stage : {"PASS virtual display", "PASS encoder (", "PASS capture", "PASS keyboard layout (",
                              "PASS pointer injection (", "PASS pairing code (", "PASS teardown: display gone "})
        EXPECT_NE(output.find(stage), std::string::npos) << stage << "\n" << output;
    EXPECT_NE(output.find("virtual display id "), std::string::npos);
    EXPECT_NE(output.find(": online=true bounds=603x1311 pt, mode=1206x2622 px @ 120.0 Hz"), std::string::npos) << output;
    EXPECT_EQ(output.find("FAIL"), std::string::npos) << output;
    EXPECT_FALSE(displaysLeft());
}

TEST(SelfTestEncoder, APassSaysHowManyFramesWereEncoded) {
    struct Case {
        int encoded, skipped, keyFrames;
        std::size_t parameterSets;
        const char* line;
    };
    const char* fail = "FAIL encoder: expected every frame encoded or skipped, exactly 1 keyframe, 3 parameter sets";
    for (const Case& c : {Case{60, 0, 1, 3, "PASS encoder (60 of 60 encoded, 0 skipped under load)"},
                          Case{4, 56, 1, 3, "PASS encoder (4 of 60 encoded, 56 skipped under load)"},
                          Case{0, 60, 0, 0, fail}, Case{50, 5, 1, 3, fail}, Case{60, 0, 2, 3, fail},
                          Case{60, 0, 1, 2, fail}}) {
        const auto verdict = vorlane::encoderVerdict(c.encoded, c.skipped, c.keyFrames, c.parameterSets);
        EXPECT_EQ(verdict.line, c.line) << c.encoded << " encoded, " << c.skipped << " skipped";
        EXPECT_EQ(verdict.passed, verdict.line.rfind("PASS", 0) == 0);
    }
}

// A display without an X server is found but cannot take input: a failure of
// its own, not the skip that stands for a missing permission.
TEST_F(DiagnosticCommands, SelfTestOnADisplayWithoutAnXServerFailsWithoutSkippingInput) {
    std::string output;
    auto environment = this->environment();
    environment["TESSARY_DISPLAY_BACKEND"] = "simulated";
    EXPECT_EQ(runHost(withStore({"--selftest", "--size", "640x480", "--fps", "30"}), home.path(), &output, 60, environment), 1)
        << output;
    EXPECT_NE(output.find("SKIP capture: this process has no Screen Recording access"), std::string::npos) << output;
    EXPECT_NE(output.find("FAIL pointer injection: display "), std::string::npos) << output;
    EXPECT_EQ(output.find("SKIP pointer injection"), std::string::npos) << output;
    EXPECT_NE(output.find("PASS teardown"), std::string::npos) << output;
}

TEST_F(DiagnosticCommands, ASignalEndsTheTestsWithAFailingStatus) {
    for (const char* command : {"--selftest", "--throughput"}) {
        HostProcess host(withStore({command, "--size", "640x480", "--fps", "30"}), home.path(), environment());
        ASSERT_TRUE(host.waitForOutput(std::string(command) == "--selftest" ? "2x (HiDPI) mode active" : "Tessary Host,", 30))
            << host.output();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        host.sendSignal(SIGTERM);
        EXPECT_EQ(host.wait(20), 128 + SIGTERM) << command << "\n" << host.output();
    }
    // The display helpers end with the host.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (displaysLeft() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(displaysLeft());
}

}  // namespace
