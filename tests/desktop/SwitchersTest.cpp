// The app and window switchers over a simulated desktop: order and ties,
// filters and limits, previews' sizes and skips, and where a chosen window
// goes.

#include "Ostrel/Text/Text.hpp"
#include "Platform/Desktop/SimulatedDesktop.hpp"
#include "Vorlane/Desktop/AppSwitcher.hpp"
#include "Vorlane/Desktop/WindowSwitcher.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using platform::DesktopRect;
using platform::SimulatedDesktop;
namespace AppSwitcher = vorlane::AppSwitcher;
namespace WindowSwitcher = vorlane::WindowSwitcher;

// Calls the two switchers directly, with no session around them. Each test fills a simulated
// desktop, asks for a list, a preview or a change of front window, and compares the result or the
// desktop's record of requests, which keeps growing within a test. Windows are given front to
// back, and that order decides ranking and what a limit cuts off. This process number stands for
// the session's own process, whose windows are not offered.
constexpr pid_t ownPid = 999;

// The defaults describe a window that passes the filters: the ordinary layer, no stated
// transparency and an owner name. Its element lies exactly on its bounds, so it can be matched
// unless a test moves one of them.
SimulatedDesktop::Window window(std::uint32_t number, pid_t owner, DesktopRect bounds, int layer = 0,
                                std::optional<double> alpha = std::nullopt, std::optional<std::string> app = "App") {
    SimulatedDesktop::Window w;
    w.info = {number, layer, alpha, owner, app, "Window " + std::to_string(number), bounds};
    w.elementFrame = bounds;
    return w;
}

// Installed apps that are not running are marked, so one comparison covers order and state
// together.
std::vector<std::string> ids(const ostrel::AppList& list) {
    std::vector<std::string> out;
    for (const auto& e : list.apps) out.push_back(e.id + (e.isRunning ? "" : "(installed)"));
    return out;
}

TEST(AppSwitcher, RunningAppsGoFrontAppFirstThenByTheirFrontmostOrdinaryWindowThenByName) {
    SimulatedDesktop desktop;
    desktop.setRunningApps({
        {1, "dee", "Dee", true},
        {2, "b", "Bee", true},
        {3, "cee", "Cee", true},
        {4, "a", "Aye", true},
        {5, "panel", "Panel", false},  // not an ordinary app
        {6, "", "No ID", true},
        {7, "floating", "Floating", true},  // windows only above the ordinary layer
        {8, "aa", std::nullopt, true},      // no name: counts as empty, first among the unranked
    });
    // App 4 leads as the front app although its window lies behind that of app 2.
    desktop.setFrontmost(4);
    // App 2 ranks next by window 20. Window 70 lies in front of it but on layer 3, so app 7 gets
    // no rank and is sorted by name with the others.
    desktop.setWindows({window(70, 7, {0, 0, 300, 300}, 3), window(20, 2, {0, 0, 300, 300}),
                        window(40, 4, {0, 0, 300, 300}), window(50, 5, {0, 0, 300, 300})});
    // Bee is left out because it is already listed as running, the 121-character identifier is too
    // long, and the second "ant" repeats an identifier. Panel does appear: it was dropped from the
    // running apps, so it is not a repeat.
    desktop.setInstalledApps({{"zed", "zed"}, {"b", "Bee"}, {"ant", "Ant"}, {"panel", "Panel"},
                              {std::string(121, 'x'), "Too long"}, {"ant", "Ant again"}});

    EXPECT_EQ(ids(AppSwitcher::list(desktop, 3, false)),
              (std::vector<std::string>{"a", "b", "aa", "cee", "dee", "floating"}));
    const auto all = AppSwitcher::list(desktop, 3, true);
    EXPECT_EQ(all.requestID, 3);
    EXPECT_EQ(ids(all), (std::vector<std::string>{"a", "b", "aa", "cee", "dee", "floating", "ant(installed)",
                                                  "panel(installed)", "zed(installed)"}));
    // The empty name is used for sorting only, which puts this app ahead of Cee; what the client
    // sees is the identifier.
    EXPECT_EQ(all.apps[2].name, "aa") << "an app without a name shows its identifier";
}

TEST(AppSwitcher, NamesAreCutAtWholeCharactersAndTheListAt400) {
    SimulatedDesktop desktop;
    std::string family;
    // Two emoji and a joiner take 4 + 3 + 4 = 11 bytes but count as one character. A cut by bytes
    // or code points could split one; the right cut keeps 120 of the 130.
    for (int i = 0; i < 130; ++i) family += "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9";  // one character each
    // The byte FF never occurs in UTF-8, so this name has to be repaired before it can go into a
    // list.
    desktop.setRunningApps({{1, "long", family, true}, {2, "bad", std::string("Bad\xFF name"), true}});
    std::vector<platform::InstalledApp> installed;
    for (int i = 0; i < 450; ++i) installed.push_back({"app" + std::to_string(i), "App " + std::to_string(i)});
    desktop.setInstalledApps(installed);
    const auto list = AppSwitcher::list(desktop, 1, true);
    // 2 running and 450 installed apps make 452, of which 400 stay.
    ASSERT_EQ(list.apps.size(), 400u);
    // Finds the entries by identifier, so the test does not depend on which of the two comes
    // first.
    const auto& cut = list.apps[0].id == "long" ? list.apps[0] : list.apps[1];
    EXPECT_EQ(ostrel::Text::characterCount(cut.name), 120u);
    EXPECT_TRUE(list.isValid());
    EXPECT_TRUE(ostrel::Text::isValidUtf8((list.apps[0].id == "bad" ? list.apps[0] : list.apps[1]).name));
}

TEST(AppSwitcher, BringsARunningAppForwardStartsAnInstalledOneAndKnowsNoOther) {
    SimulatedDesktop desktop;
    desktop.setRunningApps({{1, "editor.desktop", "Editor", true}, {2, "quiet.desktop", std::nullopt, true}});
    desktop.setInstalledApps({{"viewer.desktop", "Viewer"}});
    EXPECT_EQ(AppSwitcher::bringToFront(desktop, "editor.desktop"), "Editor");
    // No value can mean an app without a name or an app that was not found, so only the requests
    // checked at the end tell the two apart.
    EXPECT_EQ(AppSwitcher::bringToFront(desktop, "quiet.desktop"), std::nullopt) << "activated, but has no name";
    // The name returned is the identifier without its ending, not the installed name "Viewer".
    EXPECT_EQ(AppSwitcher::bringToFront(desktop, "viewer.desktop"), "viewer");
    // An unknown identifier is still passed to the desktop to open, and it is the desktop's
    // refusal that gives no value.
    EXPECT_EQ(AppSwitcher::bringToFront(desktop, "missing.desktop"), std::nullopt);
    EXPECT_EQ(desktop.requests(), (std::vector<std::string>{"activate 1", "activate 2", "open viewer.desktop",
                                                            "open missing.desktop"}));
}

TEST(WindowSwitcher, ListsOnlySwitchableWindowsFrontToBackAtMost40) {
    SimulatedDesktop desktop;
    std::vector<SimulatedDesktop::Window> windows = {
        window(1, ownPid, {0, 0, 500, 500}),                          // ours
        window(2, 10, {0, 0, 119, 500}),                              // too narrow
        window(3, 10, {0, 0, 500, 79}),                               // too low
        window(4, 10, {0, 0, 500, 500}, 0, 0.05),                     // nearly transparent
        window(5, 10, {0, 0, 500, 500}, 0, std::nullopt, ""),         // no owner name
        window(6, 10, {0, 0, 500, 500}, 20),                          // a panel
        window(7, 10, {0, 0, 70000, 120.9}, 0, 0.06),                 // kept: capped and truncated
    };
    // 55 more windows that pass. With window 7 in front, 56 qualify and 40 are kept: 7 and then
    // 100 to 138.
    for (std::uint32_t n = 100; n < 155; ++n) windows.push_back(window(n, 11, {0, 0, 300, 200}));
    desktop.setWindows(windows);
    const auto list = WindowSwitcher::list(desktop, 9, ownPid);
    ASSERT_EQ(list.windows.size(), 40u);
    EXPECT_EQ(list.windows[0].id, 7u);
    // 70000 is capped at 60000, and the height of 120.9 loses its fraction instead of being
    // rounded up.
    EXPECT_EQ(list.windows[0].width, 60000);
    EXPECT_EQ(list.windows[0].height, 120);
    EXPECT_EQ(list.windows[39].id, 138u);
    EXPECT_FALSE(list.problem);

    desktop.setWindows({window(1, ownPid, {0, 0, 500, 500})});
    const auto empty = WindowSwitcher::list(desktop, 9, ownPid);
    EXPECT_TRUE(empty.windows.empty());
    // The explanation is set only when nothing can be listed; the full list above had none.
    EXPECT_EQ(empty.problem, "No window is open on the Mac.");
}

TEST(WindowSwitcher, PreviewSizesKeepTheLongestSideAndAtLeastTwoPixels) {
    EXPECT_EQ(WindowSwitcher::previewSize(2000, 1000, 480), std::make_pair(480, 240));
    // The scale is 480/1000, which would leave the width below one pixel, so it is raised to 2.
    // The next case shows that small windows are scaled up as well.
    EXPECT_EQ(WindowSwitcher::previewSize(1, 1000, 480), std::make_pair(2, 480));
    EXPECT_EQ(WindowSwitcher::previewSize(333, 333, 480), std::make_pair(480, 480));
}

TEST(WindowSwitcher, PreviewsSkipWhatCannotBeTakenAndFailOnlyWithoutAWindowList) {
    SimulatedDesktop desktop;
    auto broken = window(2, 10, {0, 0, 400, 300});
    broken.capturable = false;
    desktop.setWindows({window(1, 10, {0, 0, 400, 300}), broken, window(3, 10, {0, 0, 0, 300}), window(4, 10, {0, 0, 300, 400})});
    std::vector<std::uint32_t> handed;
    int pauses = 0;
    const auto each = [&](std::uint32_t id, ostrel::Bytes jpeg) {
        EXPECT_FALSE(jpeg.empty());
        handed.push_back(id);
    };
    // Records the pause instead of waiting, so the test takes no real time.
    const auto pause = [&](double seconds) {
        EXPECT_DOUBLE_EQ(seconds, 0.030);
        ++pauses;
    };
    // Previews come in the order asked for, not front to back. Window 9 does not exist, 2 cannot
    // be captured and 3 has no width; all three are passed over without a pause, and the call
    // still succeeds.
    EXPECT_TRUE(WindowSwitcher::previews(desktop, {4, 9, 1, 2, 3}, 480, each, pause));
    EXPECT_EQ(handed, (std::vector<std::uint32_t>{4, 1}));
    EXPECT_EQ(pauses, 2);

    handed.clear();
    desktop.setCapturePermission(false);
    // Missing permission counts as nothing to capture, so the call succeeds with no previews. Only
    // a failed window list makes it return false.
    EXPECT_TRUE(WindowSwitcher::previews(desktop, {1}, 480, each, pause));
    desktop.setCapturePermission(true);
    desktop.setShareableFails(true);
    EXPECT_FALSE(WindowSwitcher::previews(desktop, {1}, 480, each, pause));
    EXPECT_TRUE(handed.empty());
}

TEST(WindowSwitcher, AWindowChosenFromElsewhereIsPlacedOnTheTargetAndNeverLosesItsSize) {
    struct Case {
        const char* what;
        double width, height;
        DesktopRect target;
        DesktopRect expected;
    };
    // The first two cases show the usual margins: 20 at the sides and bottom, 50 at the top. A
    // 1280 by 800 target leaves 1240 by 730, and a window 400 wide is centred in it at 20 + (1240
    // - 400) / 2 = 440.
    const Case cases[] = {
        {"fits: centred, top 50 below", 400, 300, {1000, 0, 1280, 800}, {1000 + 20 + 420, 50, 400, 300}},
        {"too wide and high: shrunk to the inset area", 3000, 2000, {0, 0, 1280, 800}, {20, 50, 1240, 730}},
        {"target smaller than the margins", 400, 300, {0, 0, 30, 40}, {0, 30, 30, 10}},
        {"target barely higher than the top margin", 400, 300, {0, 0, 100, 60}, {20, 20, 60, 20}},
        {"tiny target", 400, 300, {5, 5, 2, 2}, {5, 5, 2, 2}},
    };
    for (const auto& c : cases) {
        const auto to = WindowSwitcher::placement(c.width, c.height, c.target);
        EXPECT_EQ(to, c.expected) << c.what;
        EXPECT_GT(to.width, 0) << c.what;
        EXPECT_GT(to.height, 0) << c.what;
        // The result must lie inside the target on all four sides, even when the target has no
        // room for the margins.
        EXPECT_TRUE(to.x >= c.target.x && to.y >= c.target.y && to.x + to.width <= c.target.x + c.target.width &&
                    to.y + to.height <= c.target.y + c.target.height)
            << c.what << ": off the target";
    }
}

TEST(WindowSwitcher, BringToFrontMovesOnlyAWindowLyingElsewhereAndAlwaysFrontsItsApp) {
    SimulatedDesktop desktop;
    desktop.setRunningApps({{10, "a", "Editor", true}});
    auto away = window(1, 10, {3000, 100, 400, 300});
    auto here = window(2, 10, {100, 100, 400, 300});
    auto unmatched = window(3, 10, {600, 100, 400, 300});
    // The element lies 3 points to the right of the window, which is already too far to count as
    // the same one.
    unmatched.elementFrame = DesktopRect{603, 100, 400, 300};
    desktop.setWindows({away, here, unmatched});
    const DesktopRect display{0, 0, 1280, 800};

    EXPECT_EQ(WindowSwitcher::bringToFront(desktop, 1, display, ownPid), "App");
    // The window fits, so it is moved without being resized. The move comes before the raise, and
    // the app is brought forward last.
    EXPECT_EQ(desktop.requests(), (std::vector<std::string>{"position 1 440 50", "raise 1", "main 1", "frontmost 10",
                                                            "activate 10"}));
    // Puts window 1 back outside the display, so that leaving it there without a target is a real
    // choice.
    desktop.setWindows({away, here, unmatched});
    EXPECT_EQ(WindowSwitcher::bringToFront(desktop, 2, display, ownPid), "App");
    EXPECT_EQ(WindowSwitcher::bringToFront(desktop, 1, std::nullopt, ownPid), "App") << "keyboard use: no move";
    EXPECT_EQ(WindowSwitcher::bringToFront(desktop, 3, display, ownPid), "App") << "no element within 3 points";
    EXPECT_EQ(WindowSwitcher::bringToFront(desktop, 42, display, ownPid), std::nullopt);
    const auto requests = desktop.requests();
    // Skips the five requests checked above. Window 3 has no matching element, so only its app is
    // brought forward, and the unknown window 42 adds no request.
    EXPECT_EQ(std::vector<std::string>(requests.begin() + 5, requests.end()),
              (std::vector<std::string>{"raise 2", "main 2", "frontmost 10", "activate 10", "raise 1", "main 1",
                                        "frontmost 10", "activate 10", "frontmost 10", "activate 10"}));
}

}  // namespace
