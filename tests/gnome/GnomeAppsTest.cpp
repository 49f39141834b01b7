// The user's GNOME desktop as a session's rooms see it through its
// accessibility bus: a single-instance GTK app full screen on the session's
// monitor is listed as running and in front, is chosen and comes forward
// again, its menus are listed and an item pressed, and a click into its entry
// is announced with the caret placed in the monitor's pixels.

#include "Platform/Dispatch/VirtualDispatcher.hpp"
#include "Platform/Input/GnomeEventSink.hpp"
#include "Platform/Desktop/Gnome/GnomeMonitor.hpp"
#include "Platform/Store/Defaults.hpp"
#include "Vorlane/Desktop/AppSwitcher.hpp"
#include "Vorlane/Desktop/WindowSwitcher.hpp"
#include "Vorlane/Menus/MacMenus.hpp"
#include "Vorlane/Session/Focus/FocusTracker.hpp"
#include "Vorlane/Session/GnomeSessionEnvironment.hpp"
#include "tests/support/GnomeSession.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/TestData.hpp"
#include "tests/support/WaitUntil.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace tessary_test {
namespace {

using namespace std::chrono_literals;
namespace MacMenus = vorlane::MacMenus;

constexpr const char* appID = "org.tessary.GnomeAppTest.desktop";
// The session's monitor: 1600 x 1000 pixels at 2 pixels a point.
constexpr int monitorWidth = 1600, monitorHeight = 1000;
constexpr double monitorScale = 2;

std::vector<std::string> titles(const ostrel::MenuReply& reply) {
    std::vector<std::string> found;
    for (const auto& entry : reply.entries) found.push_back(entry.isSeparator ? "-" : entry.title);
    return found;
}

class GnomeAppsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto missing = GnomeSession::missingProgram()) GTEST_SKIP() << "no " << *missing;
        if (::access("/usr/libexec/at-spi-bus-launcher", X_OK) != 0) GTEST_SKIP() << "no at-spi-bus-launcher";
        session_ = std::make_unique<GnomeSession>(1920, 1080, true);
        ASSERT_EQ(session_->error(), "");
        session_->enter();
        ::setenv("TESSARY_DISPLAY_REGISTRY", registry_.path().c_str(), 1);
        // The app as the desktop knows it: its entry starts the test app.
        const auto folder = session_->home() / "data" / "applications";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / appID) << "[Desktop Entry]\nType=Application\nName=Tessary Test App\nExec=/usr/bin/python3 "
                                      << (projectRoot() / "tests" / "support" / "gnome_app.py").string() << "\n";
        auto separate = std::make_shared<vorlane::LinuxSessionEnvironment>(
            dispatcher_, vorlane::SessionEnvironment::SoundParts{nullptr, nullptr, &defaults_});
        environment_ = std::make_shared<vorlane::GnomeSessionEnvironment>(dispatcher_, separate);
        display_ = environment_->makeDisplay("Tessary Display", monitorWidth, monitorHeight, 30, 2);
        ASSERT_TRUE(display_);
        monitor_ = environment_->monitor(display_->displayID());
        ASSERT_TRUE(monitor_);
        ASSERT_EQ(monitor_->scale(), monitorScale);

        app_ = std::make_unique<GnomeTestWindow>(*session_, "gnome_app.py");
        ASSERT_EQ(app_->error(), "");
        // The compositor lays its monitors out in pixels.
        ASSERT_TRUE(app_->command("fullscreen " + std::to_string(monitorWidth) + "x" + std::to_string(monitorHeight)));
        ASSERT_TRUE(app_->waitFor("FULLSCREEN", 5000ms)) << app_->saidText();
        const auto line = app_->waitFor("ENTRY", 5000ms);
        ASSERT_TRUE(line);
        std::istringstream words(line->substr(6));
        words >> entry_.x >> entry_.y >> entry_.width >> entry_.height;
        sink_ = std::make_unique<platform::GnomeEventSink>(monitor_->sharedSession(), true, platform::EventLog{});
    }
    void TearDown() override { ::unsetenv("TESSARY_DISPLAY_REGISTRY"); }

    void click(platform::Point at) {
        using namespace platform::mouse_type;
        for (const auto type : {moved, leftDown, leftUp})
            sink_->post(platform::MouseEvent{type, at, 0, 1, {}}, platform::EventTap::hid);
    }
    // The entry's middle in the monitor's pixels.
    platform::Point entryMiddle() const {
        return {(entry_.x + entry_.width / 2) * monitorScale, (entry_.y + entry_.height / 2) * monitorScale};
    }

    ScratchFolder registry_;
    std::unique_ptr<GnomeSession> session_;
    platform::VirtualDispatcher dispatcher_;
    platform::MemoryDefaults defaults_;
    std::shared_ptr<vorlane::GnomeSessionEnvironment> environment_;
    std::shared_ptr<vorlane::SessionDisplay> display_;
    std::shared_ptr<platform::GnomeMonitor> monitor_;
    std::unique_ptr<GnomeTestWindow> app_;
    platform::Rect entry_;  // in the app's points, from its window's corner
    std::unique_ptr<platform::GnomeEventSink> sink_;
};

TEST_F(GnomeAppsTest, TheAppIsListedRunningAndInFrontAndChosenComesForwardAgain) {
    auto desktop = environment_->makeDesktop(display_->displayID());
    ASSERT_TRUE(desktop);
    // A click gives it the keyboard: its window is the active one.
    click(entryMiddle());
    ASSERT_TRUE(app_->waitFor("FOCUSED", 5000ms) || app_->saidText().find("FOCUSED") != std::string::npos);
    ASSERT_TRUE(waitUntil([&] { return desktop->frontmostPid() == app_->pid(); }, 5000ms));

    const auto listed = vorlane::AppSwitcher::list(*desktop, 1, true);
    ASSERT_FALSE(listed.apps.empty());
    EXPECT_EQ(listed.apps[0].id, appID);
    EXPECT_EQ(listed.apps[0].name, "Tessary Test App");
    EXPECT_TRUE(listed.apps[0].isRunning);
    EXPECT_EQ(std::count_if(listed.apps.begin(), listed.apps.end(), [](const auto& a) { return a.id == appID; }), 1);
    EXPECT_EQ(vorlane::AppSwitcher::frontmostName(*desktop), "Tessary Test App");

    // Its window, with its size in points; no picture of it.
    const auto windows = vorlane::WindowSwitcher::list(*desktop, 2, ::getpid());
    ASSERT_EQ(windows.windows.size(), 1u) << windows.problem.value_or("");
    EXPECT_EQ(windows.windows[0].app, "Tessary Test App");
    EXPECT_EQ(windows.windows[0].title, "Tessary Test App");
    EXPECT_EQ(windows.windows[0].width, monitorWidth / monitorScale);
    EXPECT_EQ(windows.windows[0].height, monitorHeight / monitorScale);
    LogCapture captured;
    int previews = 0;
    EXPECT_TRUE(vorlane::WindowSwitcher::previews(
        *desktop, {windows.windows[0].id}, 480, [&](std::uint32_t, ostrel::Bytes) { ++previews; }, [](double) {}));
    EXPECT_EQ(previews, 0);
    EXPECT_NE(captured.text().find("windows: the GNOME desktop gives no pictures of single windows here"),
              std::string::npos)
        << captured.text();

    // Another window takes the front; choosing the app starts it again
    // through its entry, and its running instance is asked to come forward
    // (it presents its window; this compositor gives the keyboard only to a
    // window that presents itself with a start token of its own making).
    GnomeTestWindow other(*session_);
    ASSERT_EQ(other.error(), "");
    ASSERT_TRUE(app_->waitFor("UNFOCUSED", 5000ms) || app_->saidText().find("UNFOCUSED") != std::string::npos)
        << app_->saidText();
    EXPECT_TRUE(waitUntil([&] { return desktop->frontmostPid() != app_->pid(); }, 5000ms));
    EXPECT_EQ(vorlane::AppSwitcher::bringToFront(*desktop, appID), "Tessary Test App");
    EXPECT_TRUE(app_->waitFor("ACTIVATED 2", 10000ms)) << app_->saidText();
    // One start for one choice.
    EXPECT_FALSE(app_->waitFor("ACTIVATED 3", 2500ms)) << app_->saidText();
}

TEST_F(GnomeAppsTest, TheFrontAppsMenusAreListedAndAnItemIsPressed) {
    click(entryMiddle());
    auto bus = environment_->makeAccessibility(display_->displayID());
    ASSERT_TRUE(bus->isTrusted());
    ASSERT_TRUE(waitUntil([&] { return MacMenus::list(*bus, 1, {}).entries.size() == 2; }, 10000ms))
        << MacMenus::list(*bus, 1, {}).problem.value_or("") << app_->saidText();
    const auto bar = MacMenus::list(*bus, 1, {});
    // Named as the app names itself on the bus.
    EXPECT_EQ(bar.appName, "org.tessary.GnomeAppTest");
    EXPECT_EQ(titles(bar), (std::vector<std::string>{"File", "View"}));
    const auto file = MacMenus::list(*bus, 2, {0});
    ASSERT_EQ(titles(file), (std::vector<std::string>{"New", "Save As\u2026", "-", "Quit"}));
    EXPECT_EQ(file.entries[0].shortcut, "\u2303N");
    const auto view = MacMenus::list(*bus, 3, {1});
    ASSERT_EQ(titles(view), (std::vector<std::string>{"Word Wrap", "Zoom In"}));
    EXPECT_EQ(view.entries[0].mark, "\u2713");
    EXPECT_FALSE(view.entries[1].isEnabled);

    EXPECT_FALSE(MacMenus::perform(*bus, {0, 0}, "new"));
    EXPECT_TRUE(MacMenus::perform(*bus, {0, 0}, "New"));
    EXPECT_TRUE(app_->waitFor("CHOSEN New", 5000ms)) << app_->saidText();
}

TEST_F(GnomeAppsTest, AClickIntoTheEntryIsAnnouncedWithTheCaretOnTheMonitor) {
    auto bus = environment_->makeAccessibility(display_->displayID());
    std::optional<platform::Point> clicked;
    std::vector<std::pair<float, float>> hints;
    std::vector<std::string> entered, notes;
    const platform::Rect frame{0, 0, static_cast<double>(monitorWidth), static_cast<double>(monitorHeight)};
    auto tracker = vorlane::FocusTracker::make(
        bus, dispatcher_.queue(vorlane::FocusTracker::queueName), [&] { return std::optional<platform::Rect>(frame); },
        [&] { return clicked; }, [&](float x, float y) { hints.emplace_back(x, y); });
    tracker->onTextFieldEntered = [&](const std::string& text) { entered.push_back(text); };
    tracker->onNote = [&](const std::string& text) { notes.push_back(text); };

    const auto middle = entryMiddle();
    clicked = middle;
    click(middle);
    ASSERT_TRUE(app_->waitFor("FOCUSED", 5000ms) || app_->saidText().find("FOCUSED") != std::string::npos);
    // The check after the click sees the focus in the entry.
    ASSERT_TRUE(waitUntil(
        [&] {
            auto focused = bus->focusedElement(1.0);
            return focused && focused->role() == std::optional<std::string>("AXTextField");
        },
        5000ms));
    dispatcher_.main().post([&] { tracker->clientClicked(); });
    dispatcher_.advance(1.1);
    ASSERT_EQ(entered.size(), 1u) << (notes.empty() ? "" : notes.back());
    EXPECT_EQ(entered[0].rfind("AXTextField in org.tessary.GnomeAppTest; caret at ", 0), 0u) << entered[0];

    // The entry and its caret in the monitor's pixels: where the client
    // clicked.
    auto focused = bus->focusedElement(1.0);
    ASSERT_TRUE(focused);
    const auto place = focused->frame();
    ASSERT_TRUE(place);
    EXPECT_NEAR(place->x, entry_.x * monitorScale, 2);
    EXPECT_NEAR(place->y, entry_.y * monitorScale, 2);
    EXPECT_NEAR(place->width, entry_.width * monitorScale, 2);
    const auto caret = focused->caret();
    ASSERT_EQ(caret.kind, platform::CaretReading::Kind::place);
    EXPECT_TRUE(caret.place.x >= place->minX() && caret.place.x <= place->maxX() && caret.place.y >= place->minY() &&
                caret.place.y <= place->maxY())
        << caret.place.x << " " << caret.place.y;
    // The hint the tracker sent is the caret's, as fractions of the monitor.
    ASSERT_FALSE(hints.empty());
    EXPECT_NEAR(hints.back().second, middle.y / monitorHeight, 0.03);
}

}  // namespace
}  // namespace tessary_test
