// Virtual monitors of the user's GNOME session: made at the asked size, seen
// by the compositor's display configuration, resized through the stream's
// format, and gone when they are stopped or their process is killed.

#include "Platform/Desktop/Gnome/GnomeBus.hpp"
#include "Platform/Desktop/Gnome/GnomeMonitor.hpp"
#include "Platform/System/Process.hpp"
#include "tests/support/GnomeSession.hpp"
#include "tests/support/WaitUntil.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <thread>

namespace tessary_test {
namespace {

using namespace std::chrono_literals;

// The fixture gives each of its tests a GNOME session of its own, with one bus connection over
// which the monitors are made. The tests then compare what the compositor lists, counted by exact
// pixel size, with what the display registry says. The kill test instead starts this same
// executable again, so that its monitor belongs to another process, and learns over a pipe when
// that monitor stands.
int countSized(const GnomeSession& session, int width, int height) {
    int found = 0;
    // A listing that cannot be had counts as 0, the same as no monitor of that size.
    if (const auto shown = session.monitors())
        for (const auto& m : *shown) found += m.width == width && m.height == height;
    return found;
}

class GnomeMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto missing = GnomeSession::missingProgram()) GTEST_SKIP() << "no " << *missing;
        session_ = std::make_unique<GnomeSession>();
        ASSERT_EQ(session_->error(), "");
        session_->enter();
        registry_ = std::make_unique<ScratchFolder>();
        ::setenv("TESSARY_DISPLAY_REGISTRY", registry_->path().c_str(), 1);
        std::string error;
        bus_ = platform::GnomeBus::connect(error);
        ASSERT_TRUE(bus_) << error;
    }
    void TearDown() override { ::unsetenv("TESSARY_DISPLAY_REGISTRY"); }

    // A fatal ASSERT cannot stand in a function that returns a value, so a failure is recorded
    // here and the null result goes back: callers check it before use.
    std::unique_ptr<platform::GnomeMonitor> make(int width, int height) {
        std::string error;
        auto made = platform::GnomeMonitor::make(bus_, {"Tessary Display", width, height, 60, 17234, 7}, error);
        EXPECT_TRUE(made) << error;
        return made;
    }

    // Members are destroyed in reverse order, so the fixture lets go of the bus before the session
    // ends.
    std::unique_ptr<GnomeSession> session_;
    std::unique_ptr<ScratchFolder> registry_;
    std::shared_ptr<platform::GnomeBus> bus_;
};

TEST_F(GnomeMonitorTest, IsListedAtItsSizeWhileItLivesAndResizesThroughItsStream) {
    auto monitor = make(1280, 720);
    ASSERT_TRUE(monitor);
    EXPECT_EQ(countSized(*session_, 1280, 720), 1);
    EXPECT_EQ(session_->monitors()->size(), 2u);
    // The registry lists it beside any X server's display.
    const auto listed = platform::DisplayRegistry::describe(monitor->displayID());
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->pixelWidth, 1280);
    EXPECT_EQ(listed->xDisplay, "");

    ASSERT_TRUE(monitor->resize(1600, 900, 60));
    // The compositor may list the new size a moment after resize returns. Once it does, a count of
    // 0 at the old size shows that the monitor changed and no second one was added.
    EXPECT_TRUE(waitUntil([&] { return countSized(*session_, 1600, 900) == 1; }, 5000ms));
    EXPECT_EQ(countSized(*session_, 1280, 720), 0);

    EXPECT_TRUE(monitor->stop());
    // No wait here: the monitor has to be gone by the time stop returns, unlike after a plain
    // release.
    EXPECT_EQ(countSized(*session_, 1600, 900), 0);
    EXPECT_EQ(session_->monitors()->size(), 1u);
    EXPECT_FALSE(platform::DisplayRegistry::describe(monitor->displayID()));
}

TEST_F(GnomeMonitorTest, GoesWhenReleasedWithoutAStop) {
    {
        auto monitor = make(1024, 768);
        ASSERT_TRUE(monitor);
        EXPECT_EQ(countSized(*session_, 1024, 768), 1);
    }
    EXPECT_TRUE(waitUntil([&] { return countSized(*session_, 1024, 768) == 0; }, 5000ms));
}

// The process that holds a monitor is killed outright: the compositor takes
// the monitor away when its bus connection drops.
TEST_F(GnomeMonitorTest, GoesWithAKilledProcess) {
    const auto self = platform::Process::ownExecutable();
    ASSERT_TRUE(self);
    platform::Process::Options options;
    options.pipeOutput = true;
    options.environment = {"TESSARY_GNOME_HOLDER=1"};
    std::string error;
    auto holder = platform::Process::spawn(*self, {"--gtest_filter=GnomeMonitorHolder.*"}, options, error);
    ASSERT_TRUE(holder) << error;
    platform::LineReader said(holder->releaseOutputFd());
    bool ready = false;
    // The child's test runner prints lines of its own first, so they are read past until the
    // marker. Each line may take 20 seconds, and the loop ends without the marker when none comes.
    while (!ready) {
        const auto line = said.next(20000ms);
        if (!line) break;
        ready = *line == "HOLDING";
    }
    ASSERT_TRUE(ready);
    EXPECT_EQ(countSized(*session_, 1152, 864), 1);
    holder->kill();
    holder->waitFor(5000ms);
    EXPECT_TRUE(waitUntil([&] { return countSized(*session_, 1152, 864) == 0; }, 5000ms));
}

// The process the test above kills: runs only when that test starts it.
TEST(GnomeMonitorHolder, HoldsAMonitorUntilKilled) {
    if (!std::getenv("TESSARY_GNOME_HOLDER")) GTEST_SKIP() << "run by GnomeMonitorTest.GoesWithAKilledProcess";
    std::string error;
    auto bus = platform::GnomeBus::connect(error);
    ASSERT_TRUE(bus) << error;
    auto monitor = platform::GnomeMonitor::make(bus, {"Tessary Display", 1152, 864, 60, 17234, 8}, error);
    ASSERT_TRUE(monitor) << error;
    // The flush matters: output to a pipe is buffered, and the parent would not see the marker
    // while this process sleeps.
    std::cout << "HOLDING" << std::endl;
    // Bounded, so a holder that nobody kills still ends.
    std::this_thread::sleep_for(60s);
}

}  // namespace
}  // namespace tessary_test
