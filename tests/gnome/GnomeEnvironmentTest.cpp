// The GNOME session environment as a session uses it: its displays are
// monitors of the desktop, a second display lies beside the first on the
// side the user last had it, and a desktop that will not make a monitor
// leaves the session a separate display.

#include "Platform/Desktop/Gnome/GnomePasteboard.hpp"
#include "Platform/Display/DisplayRegistry.hpp"
#include "Platform/Dispatch/VirtualDispatcher.hpp"
#include "Platform/Store/Defaults.hpp"
#include "Vorlane/Screen/DisplayArrangement.hpp"
#include "Vorlane/Session/GnomeSessionEnvironment.hpp"
#include "tests/support/GnomeSession.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/ScratchFolder.hpp"
#include "tests/support/WaitUntil.hpp"
#include "tests/support/WlClipboard.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tessary_test {
namespace {

class GnomeEnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto missing = GnomeSession::missingProgram()) GTEST_SKIP() << "no " << *missing;
        session_ = std::make_unique<GnomeSession>();
        ASSERT_EQ(session_->error(), "");
        session_->enter();
        ::setenv("TESSARY_DISPLAY_REGISTRY", registry_.path().c_str(), 1);
        ::setenv("TESSARY_DISPLAY_BACKEND", "simulated", 1);
        auto separate = std::make_shared<vorlane::LinuxSessionEnvironment>(
            dispatcher_, vorlane::SessionEnvironment::SoundParts{nullptr, nullptr, &defaults_});
        environment_ = std::make_shared<vorlane::GnomeSessionEnvironment>(dispatcher_, separate);
    }
    void TearDown() override {
        ::unsetenv("TESSARY_DISPLAY_REGISTRY");
        ::unsetenv("TESSARY_DISPLAY_BACKEND");
    }

    const GnomeSession::Monitor* sized(const std::vector<GnomeSession::Monitor>& all, int width, int height) {
        for (const auto& m : all)
            if (m.width == width && m.height == height) return &m;
        return nullptr;
    }

    ScratchFolder registry_;
    std::unique_ptr<GnomeSession> session_;
    platform::VirtualDispatcher dispatcher_;
    platform::MemoryDefaults defaults_;
    std::shared_ptr<vorlane::GnomeSessionEnvironment> environment_;
};

TEST_F(GnomeEnvironmentTest, ASecondDisplayLiesBesideTheFirstOnTheRememberedSide) {
    struct Case {
        const char* side;
        double offset;
        int dx, dy;  // where the second lies, as a multiple of the first's width and height
        int offsetX, offsetY;
    };
    const Case cases[] = {{nullptr, 0, 1, 0, 0, 0}, {"below", 100, 0, 1, 100, 0}};
    for (const auto& c : cases) {
        if (c.side) {
            defaults_.set("secondDisplaySide", std::string(c.side));
            defaults_.set("secondDisplayOffset", c.offset);
        }
        auto first = environment_->makeDisplay("Tessary Display", 1280, 720, 30, 2);
        ASSERT_TRUE(first);
        auto second = environment_->makeDisplay("Tessary Display 2", 1024, 768, 30, 2);
        ASSERT_TRUE(second);
        const auto shown = session_->monitors();
        ASSERT_TRUE(shown);
        const auto* a = sized(*shown, 1280, 720);
        const auto* b = sized(*shown, 1024, 768);
        ASSERT_TRUE(a && b) << (c.side ? c.side : "nothing stored");
        EXPECT_EQ(b->x, a->x + c.dx * 1280 + c.offsetX) << (c.side ? c.side : "right");
        EXPECT_EQ(b->y, a->y + c.dy * 720 + c.offsetY) << (c.side ? c.side : "right");
        // The registry's arrangement says the same.
        const auto listed = platform::DisplayRegistry::bounds(second->displayID());
        ASSERT_TRUE(listed);
        EXPECT_EQ(listed->x, b->x);
        EXPECT_EQ(listed->y, b->y);
        EXPECT_TRUE(second->stop());
        EXPECT_TRUE(first->stop());
    }
}

// The first display made anew (a shape its monitor would not take): the
// server puts the second beside the new one, on the remembered side, and the
// desktop's layout follows; the pair still adjoins the user's screen (the
// desktop lays its monitors out anew when one goes, and takes no layout
// that falls apart), and the registry says where each lies.
TEST_F(GnomeEnvironmentTest, TheSecondDisplayFollowsAFirstDisplayMadeAnew) {
    defaults_.set("secondDisplaySide", std::string("below"));
    defaults_.set("secondDisplayOffset", 100.0);
    auto first = environment_->makeDisplay("Tessary Display", 1280, 720, 30, 2);
    ASSERT_TRUE(first);
    auto second = environment_->makeDisplay("Tessary Display 2", 1024, 768, 30, 2);
    ASSERT_TRUE(second);
    EXPECT_TRUE(first->stop());
    first.reset();
    auto again = environment_->makeDisplay("Tessary Display", 1600, 900, 30, 2);
    ASSERT_TRUE(again);
    LogCapture captured;
    vorlane::DisplayArrangement::place(second->displayID(), again->displayID(), &defaults_);
    EXPECT_NE(captured.text().find("second display: put below of the first, as last time"), std::string::npos)
        << captured.text();
    const auto shown = session_->monitors();
    ASSERT_TRUE(shown);
    const auto* a = sized(*shown, 1600, 900);
    const auto* b = sized(*shown, 1024, 768);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b->x, a->x + 100);
    EXPECT_EQ(b->y, a->y + 900);
    EXPECT_EQ(a->x, 1920);
    for (const auto& [display, monitor] : {std::pair{second.get(), b}, std::pair{again.get(), a}}) {
        const auto listed = platform::DisplayRegistry::bounds(display->displayID());
        ASSERT_TRUE(listed);
        EXPECT_EQ(listed->x, monitor->x);
        EXPECT_EQ(listed->y, monitor->y);
    }
    EXPECT_TRUE(second->stop());
    EXPECT_TRUE(again->stop());
}

TEST_F(GnomeEnvironmentTest, ADisplayAt2xIsAMonitorAtScale2AndOneAt1xGoesBackToScale1) {
    auto display = environment_->makeDisplay("Tessary Display", 2048, 1536, 30, 2);
    ASSERT_TRUE(display);
    auto shown = session_->monitors();
    ASSERT_TRUE(shown && sized(*shown, 2048, 1536));
    EXPECT_EQ(sized(*shown, 2048, 1536)->scale, 2);
    EXPECT_TRUE(display->isHiDPI());
    ASSERT_TRUE(display->resize(2560, 1440, 30, 1));
    shown = session_->monitors();
    ASSERT_TRUE(shown && sized(*shown, 2560, 1440));
    EXPECT_EQ(sized(*shown, 2560, 1440)->scale, 1);
    EXPECT_FALSE(display->isHiDPI());
    EXPECT_TRUE(display->stop());
}

// A session's clipboard is the desktop's through its monitor's
// remote-desktop session, and keyboard use's through its own; a named
// board (tests) stays the separate environment's.
TEST_F(GnomeEnvironmentTest, SessionsShareTheDesktopsClipboard) {
    using namespace std::chrono_literals;
    if (!haveWlClipboard()) GTEST_SKIP() << "no wl-clipboard";
    auto display = environment_->makeDisplay("Tessary Display", 1280, 720, 30, 2);
    ASSERT_TRUE(display);
    auto injector = environment_->makeInjectorOnUserDisplay();
    ASSERT_TRUE(injector);
    const auto ofMonitor = environment_->makePasteboard(display->displayID(), std::nullopt);
    const auto ofKeyboardUse = environment_->makePasteboard(std::nullopt, std::nullopt);
    ASSERT_TRUE(std::dynamic_pointer_cast<platform::GnomePasteboard>(ofMonitor));
    ASSERT_TRUE(std::dynamic_pointer_cast<platform::GnomePasteboard>(ofKeyboardUse));
    EXPECT_NE(ofMonitor, ofKeyboardUse);
    EXPECT_FALSE(std::dynamic_pointer_cast<platform::GnomePasteboard>(
        environment_->makePasteboard(std::nullopt, std::string("tessary-test"))));

    WlCopy copy(*session_, bytesOf("copied in the desktop"), "text/plain;charset=utf-8");
    for (const auto& board : {ofMonitor, ofKeyboardUse})
        EXPECT_TRUE(waitUntil([&] { return board->string() == "copied in the desktop"; }, 10000ms));
    ofKeyboardUse->clearContents();
    ofKeyboardUse->writeItem({{platform::pasteboard_type::text, bytesOf("from keyboard use")}});
    EXPECT_TRUE(waitUntil([&] { return wlPaste(*session_, "text/plain;charset=utf-8") == bytesOf("from keyboard use"); },
                          10000ms));
    EXPECT_TRUE(waitUntil([&] { return ofMonitor->string() == "from keyboard use"; }, 10000ms));
    EXPECT_TRUE(display->stop());
}

TEST_F(GnomeEnvironmentTest, ADesktopThatMakesNoMonitorLeavesASeparateDisplay) {
    // The compositor's bus is gone: the session's display is a separate one.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (registry_.path() / "no-bus").string()).c_str(), 1);
    LogCapture captured;
    // The separate display is the display helper's, which this test program
    // is not: that it was asked for shows in its own refusal.
    auto display = environment_->makeDisplay("Tessary Display", 1280, 720, 30, 2);
    EXPECT_NE(captured.text().find("desktop: the GNOME desktop made no virtual monitor ("), std::string::npos)
        << captured.text();
    EXPECT_NE(captured.text().find("); this session gets a separate display"), std::string::npos);
    EXPECT_NE(captured.text().find("virtual display: "), std::string::npos);
    if (display) {
        EXPECT_FALSE(environment_->monitor(display->displayID()));
    }
    EXPECT_EQ(session_->monitors()->size(), 1u);
}

}  // namespace
}  // namespace tessary_test
