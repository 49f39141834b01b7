// The desktop the display helper starts on each of its X servers, and its end
// with the display.

#include "DisplayFixture.hpp"

#include "Platform/Display/DisplayRegistry.hpp"
#include "Platform/Store/PrivateFile.hpp"
#include "Platform/System/Process.hpp"
#include "Vorlane/Screen/DisplayAgent.hpp"
#include "tests/support/ProcessTree.hpp"
#include "tests/support/ScratchFolder.hpp"
#include "tests/support/WaitUntil.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

using tessary_test::alive;
using tessary_test::descendants;
using tessary_test::waitUntil;

// The helpers' children as the test sees them: one per helper.
pid_t onlyHelper() {
    const auto children = display_test::children();
    return children.size() == 1 ? children.front() : 0;
}

class DesktopStart : public display_test::XvfbDisplays {
protected:
    void SetUp() override {
        XvfbDisplays::SetUp();
        if (!std::getenv("PATH") || std::system("command -v openbox >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "openbox is not installed";
        savedHome_ = std::getenv("HOME") ? std::getenv("HOME") : "";
        savedPath_ = std::getenv("PATH");
        setenv("HOME", home_.path().c_str(), 1);
    }
    void TearDown() override {
        setenv("HOME", savedHome_.c_str(), 1);
        setenv("PATH", savedPath_.c_str(), 1);
        XvfbDisplays::TearDown();
    }

    std::unique_ptr<vorlane::DisplayAgent> makeAgent(int scale = 1) {
        vorlane::DisplayAgent::Settings settings;
        settings.executable = TESSARY_TEST_HELPER;
        return vorlane::DisplayAgent::make("Desktop Test", 640, 480, 30, scale, settings);
    }

    // The display's resources as its X server keeps them (empty when none).
    static std::string resources(const vorlane::DisplayAgent& agent) {
        const auto shown = platform::DisplayRegistry::describe(agent.displayID());
        if (!shown) return "<no display>";
        const std::string ask = "XAUTHORITY=" + shown->authFile + " DISPLAY=" + shown->xDisplay +
                                " xprop -root RESOURCE_MANAGER 2>/dev/null";
        std::string out;
        if (FILE* pipe = popen(ask.c_str(), "r")) {
            char buffer[512];
            while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
            pclose(pipe);
        }
        return out.find("not found") != std::string::npos ? "" : out;
    }

    // The environment the helper's desktop runs with, one "NAME=value" a line.
    static std::string desktopEnvironment(pid_t helper) {
        for (const auto& p : descendants(helper))
            if (p.name == "openbox") {
                const auto read = platform::readWholeFile("/proc/" + std::to_string(p.pid) + "/environ");
                if (!read.data) return "<unreadable>";
                std::string text(read.data->begin(), read.data->end());
                std::replace(text.begin(), text.end(), '\0', '\n');
                return text;
            }
        return "<no desktop>";
    }

    // Whether a window manager answers on the agent's display (the EWMH check window).
    static bool windowManagerRuns(const vorlane::DisplayAgent& agent) {
        const auto shown = platform::DisplayRegistry::describe(agent.displayID());
        if (!shown) return false;
        const std::string probe = "XAUTHORITY=" + shown->authFile + " DISPLAY=" + shown->xDisplay +
                                  " xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'";
        return std::system(probe.c_str()) == 0;
    }

    tessary_test::ScratchFolder home_;
    std::string savedHome_, savedPath_;
};

TEST_F(DesktopStart, WindowManagerRunsOnTheDisplayAndEndsWithIt) {
    auto agent = makeAgent();
    ASSERT_TRUE(agent);
    const pid_t helper = onlyHelper();
    ASSERT_GT(helper, 0);
    ASSERT_TRUE(waitUntil([&] { return windowManagerRuns(*agent); }, 8s)) << "no window manager on the display";
    const auto below = descendants(helper);
    const bool openbox = std::any_of(below.begin(), below.end(), [](const auto& p) { return p.name == "openbox"; });
    EXPECT_TRUE(openbox) << "the helper runs no openbox";

    ASSERT_TRUE(agent->stop());
    for (const auto& p : below) EXPECT_FALSE(alive(p.pid)) << p.name << " (" << p.pid << ") outlived its display";
}

// Apps started on a 2x display draw at twice the points' pixels; a 1x
// display is left as it is, and a display that takes another scale starts its
// desktop again at that one.
TEST_F(DesktopStart, TheDesktopAndItsAppsDrawAtTheDisplaysScale) {
    auto agent = makeAgent(1);
    ASSERT_TRUE(agent);
    const pid_t helper = onlyHelper();
    ASSERT_TRUE(waitUntil([&] { return windowManagerRuns(*agent); }, 8s));
    EXPECT_EQ(resources(*agent), "");
    const std::string plain = desktopEnvironment(helper);
    EXPECT_EQ(plain.find("GDK_SCALE="), std::string::npos) << plain;

    ASSERT_TRUE(agent->resize(640, 480, 30, 2));
    std::string scaled;
    ASSERT_TRUE(waitUntil([&] {
        scaled = desktopEnvironment(helper);
        return scaled.find("GDK_SCALE=2\n") != std::string::npos;
    }, 8s)) << scaled;
    for (const char* setting : {"GDK_DPI_SCALE=0.5\n", "QT_SCALE_FACTOR=2\n", "XCURSOR_SIZE=48\n"})
        EXPECT_NE(scaled.find(setting), std::string::npos) << setting << "\n" << scaled;
    const std::string said = resources(*agent);
    EXPECT_NE(said.find("Xft.dpi:\\t192"), std::string::npos) << said;
    EXPECT_NE(said.find("Xcursor.size:\\t48"), std::string::npos) << said;
    EXPECT_TRUE(waitUntil([&] { return windowManagerRuns(*agent); }, 8s));

    ASSERT_TRUE(agent->resize(640, 480, 30, 1));
    EXPECT_TRUE(waitUntil([&] { return resources(*agent).empty(); }, 8s)) << resources(*agent);
    ASSERT_TRUE(agent->stop());
}

TEST_F(DesktopStart, UserStartFileRunsInsteadAndWhatItStartedEndsToo) {
    const auto startFile = home_ / ".xsession";
    {
        std::ofstream out(startFile);
        // What it prints must not reach the helper's line protocol.
        out << "#!/bin/sh\necho \"$DISPLAY $XAUTHORITY\" > \"$HOME/seen\"\necho OK 1\nsleep 600 &\nexec openbox\n";
    }
    ASSERT_EQ(chmod(startFile.c_str(), 0700), 0);

    auto agent = makeAgent();
    ASSERT_TRUE(agent);
    const pid_t helper = onlyHelper();
    ASSERT_TRUE(waitUntil([&] { return windowManagerRuns(*agent); }, 8s)) << "the start file's desktop is missing";
    const auto shown = platform::DisplayRegistry::describe(agent->displayID());
    ASSERT_TRUE(shown);
    EXPECT_EQ(tessary_test::readText(home_ / "seen"), shown->xDisplay + " " + shown->authFile + "\n");
    const auto below = descendants(helper);
    ASSERT_TRUE(std::any_of(below.begin(), below.end(), [](const auto& p) { return p.name == "sleep"; }));
    EXPECT_TRUE(agent->resize(640, 480, 60, 1)) << "the helper's answers were mixed with the desktop's output";

    ASSERT_TRUE(agent->stop());
    for (const auto& p : below) EXPECT_FALSE(alive(p.pid)) << p.name << " (" << p.pid << ") outlived its display";
}

TEST_F(DesktopStart, WithoutAnyDesktopTheDisplayStillWorksAndOneLineSaysSo) {
    // A PATH that finds the X server and nothing else.
    const auto bin = home_ / "bin";
    std::filesystem::create_directory(bin);
    const auto xvfb = std::system("command -v Xvfb > \"$HOME/xvfb\"") == 0 ? tessary_test::readText(home_ / "xvfb") : "";
    ASSERT_FALSE(xvfb.empty());
    std::filesystem::create_symlink(xvfb.substr(0, xvfb.size() - 1), bin / "Xvfb");
    setenv("PATH", bin.c_str(), 1);

    // The helper's standard error is the host's; here it goes to a file.
    platform::Process::Options options;
    options.pipeInput = options.pipeOutput = true;
    std::string error;
    const std::string errors = (home_ / "errors").string();
    auto process = platform::Process::spawn(
        "/bin/sh", {"-c", std::string("exec \"$0\" --display-helper Bare 320 240 30 5 1 2>") + errors, TESSARY_TEST_HELPER},
        options, error);
    ASSERT_TRUE(process) << error;
    platform::LineReader output(process->releaseOutputFd());
    const auto ready = output.next(8s);
    ASSERT_TRUE(ready && ready->starts_with("READY ")) << ready.value_or("<none>");
    process->closeInput();
    ASSERT_TRUE(process->waitFor(5s));
    EXPECT_EQ(process->exitStatus(), 0);
    const std::string said = tessary_test::readText(errors);
    EXPECT_NE(said.find("] virtual display: no desktop on the display (neither an executable ~/.xsession nor openbox "
                        "was found)\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

}  // namespace
