// The host side of the helper protocol against the real helper child and
// against helpers that misbehave.

#include "DisplayFixture.hpp"

#include "Platform/Display/DisplayRegistry.hpp"
#include "Vorlane/Screen/DisplayAgent.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;
using display_test::DisplayFixture;
using vorlane::DisplayAgent;

DisplayAgent::Settings helperSettings() {
    DisplayAgent::Settings settings;
    settings.executable = TESSARY_TEST_HELPER;
    return settings;
}

using SimulatedAgent = display_test::SimulatedDisplays;

TEST_F(SimulatedAgent, MakesResizesAndStopsItsDisplay) {
    auto agent = DisplayAgent::make("Agent Test", 2561, 1, 60, 2, helperSettings());
    ASSERT_TRUE(agent);
    EXPECT_EQ(agent->pixelWidth(), 2560);
    EXPECT_EQ(agent->pixelHeight(), 2);
    EXPECT_TRUE(agent->isHiDPI());
    EXPECT_NE(agent->serial(), 0u);
    EXPECT_EQ(agent->currentDisplayID(), agent->displayID());
    EXPECT_EQ(DisplayAgent::onlineDisplays(), std::vector<std::uint32_t>{agent->displayID()});

    ASSERT_TRUE(agent->resize(1281, 801, 30, 1));
    EXPECT_EQ(agent->pixelWidth(), 1280);
    EXPECT_EQ(agent->pixelHeight(), 800);
    EXPECT_FALSE(agent->isHiDPI());
    const auto shown = platform::DisplayRegistry::describe(agent->displayID());
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->pointWidth, 1280);
    EXPECT_EQ(shown->refreshRate, 30);

    ASSERT_TRUE(agent->resize(0, 0, 60, 2));
    EXPECT_EQ(agent->pixelWidth(), 2);
    EXPECT_TRUE(agent->isHiDPI());

    // Refused: the agent keeps its size and scale.
    EXPECT_FALSE(agent->resize(8194, 100, 60, 1));
    EXPECT_EQ(agent->pixelWidth(), 2);
    EXPECT_TRUE(agent->isHiDPI());

    EXPECT_TRUE(agent->stop());
    EXPECT_FALSE(agent->currentDisplayID());
    // A second stop has nothing to wait for; the bound is far below the stop time-out.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(agent->stop());
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    EXPECT_FALSE(agent->resize(640, 480, 60, 1));
}

TEST_F(SimulatedAgent, TwoAgentsEachFindOnlyTheirOwnDisplay) {
    auto first = DisplayAgent::make("First", 800, 600, 60, 1, helperSettings());
    auto second = DisplayAgent::make("Second", 1024, 768, 60, 1, helperSettings());
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->serial(), second->serial());
    EXPECT_NE(first->displayID(), second->displayID());
    EXPECT_EQ(first->currentDisplayID(), first->displayID());
    EXPECT_EQ(second->currentDisplayID(), second->displayID());
    EXPECT_EQ(DisplayAgent::onlineDisplays().size(), 2u);

    // Releasing one agent ends its display alone.
    const auto secondID = second->displayID();
    first.reset();
    EXPECT_EQ(DisplayAgent::onlineDisplays(), std::vector<std::uint32_t>{secondID});
    EXPECT_EQ(second->currentDisplayID(), secondID);
}

using MisbehavingHelper = display_test::SimulatedDisplays;

TEST_F(MisbehavingHelper, NoAgentWithoutReady) {
    for (const char* behaviour : {"silent", "failed", "exit"}) {
        SCOPED_TRACE(behaviour);
        setenv("TEST_HELPER_BEHAVIOUR", behaviour, 1);
        auto settings = helperSettings();
        settings.readyTimeout = 500ms;
        const auto before = std::chrono::steady_clock::now();
        EXPECT_FALSE(DisplayAgent::make("Refused", 640, 480, 60, 1, settings));
        EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
        EXPECT_TRUE(display_test::children().empty());
    }
    auto settings = helperSettings();
    settings.executable = "/nonexistent/helper";
    EXPECT_FALSE(DisplayAgent::make("Missing", 640, 480, 60, 1, settings));
}

TEST_F(MisbehavingHelper, LateAnswerIsNeverTakenForTheNextRequest) {
    // The first answer ("OK") comes after its request gave up, while the
    // second request waits; the second's own answer is "FAILED", the third's "OK".
    setenv("TEST_HELPER_BEHAVIOUR", "late", 1);
    setenv("TEST_HELPER_DELAY_MS", "700", 1);
    auto settings = helperSettings();
    settings.modeTimeout = 500ms;
    auto agent = DisplayAgent::make("Late", 640, 480, 60, 1, settings);
    ASSERT_TRUE(agent);
    EXPECT_FALSE(agent->resize(800, 600, 60, 1));
    EXPECT_FALSE(agent->resize(1024, 768, 60, 1));
    EXPECT_EQ(agent->pixelWidth(), 640);
    EXPECT_TRUE(agent->resize(1280, 720, 60, 1));
    EXPECT_EQ(agent->pixelWidth(), 1280);
    unsetenv("TEST_HELPER_DELAY_MS");
}

TEST_F(MisbehavingHelper, StopEndsAHelperThatIgnoresItsInputAndReapsIt) {
    setenv("TEST_HELPER_BEHAVIOUR", "stubborn", 1);
    auto settings = helperSettings();
    settings.stopTimeout = 300ms;
    auto agent = DisplayAgent::make("Stubborn", 640, 480, 60, 1, settings);
    ASSERT_TRUE(agent);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(agent->stop());
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
    EXPECT_TRUE(display_test::children().empty());
}

using XvfbAgent = display_test::XvfbDisplays;

TEST_F(XvfbAgent, DisplayIsAPrivateXServerThatGoesWithTheHelper) {
    auto agent = DisplayAgent::make("Xvfb Test", 641, 480, 60, 2, helperSettings());
    ASSERT_TRUE(agent);
    EXPECT_TRUE(agent->isHiDPI());
    const auto shown = platform::DisplayRegistry::describe(agent->displayID());
    ASSERT_TRUE(shown);
    ASSERT_FALSE(shown->xDisplay.empty());
    EXPECT_EQ(shown->pixelWidth, 640);
    EXPECT_EQ(shown->pointWidth, 320);

    struct stat info {};
    ASSERT_EQ(stat(shown->authFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);

    const std::string probe = "DISPLAY=" + shown->xDisplay + " xdpyinfo >/dev/null 2>&1";
    const std::string authorised = "XAUTHORITY=" + shown->authFile + " " + probe;
    const std::string withoutCookie = "XAUTHORITY=/nonexistent " + probe;
    EXPECT_EQ(std::system(authorised.c_str()), 0);
    EXPECT_NE(std::system(withoutCookie.c_str()), 0);
    const std::string serialProperty = "XAUTHORITY=" + shown->authFile + " DISPLAY=" + shown->xDisplay +
                                       " xprop -root _TESSARY_DISPLAY_SERIAL | grep -q '= " +
                                       std::to_string(agent->serial()) + "$'";
    EXPECT_EQ(std::system(serialProperty.c_str()), 0);

    // The X server keeps its size: the same size at another scale is applied,
    // another size is refused.
    EXPECT_TRUE(agent->resize(640, 480, 30, 1));
    EXPECT_FALSE(agent->isHiDPI());
    EXPECT_FALSE(agent->resize(800, 600, 30, 1));
    EXPECT_EQ(agent->pixelWidth(), 640);

    EXPECT_TRUE(agent->stop());
    EXPECT_FALSE(platform::DisplayRegistry::describe(agent->displayID()));
    // Asked by its serial: another test's X server may take the freed number
    // at once and answer there.
    EXPECT_NE(std::system(serialProperty.c_str()), 0);
    EXPECT_NE(access(shown->authFile.c_str(), F_OK), 0);
}

}  // namespace
