// The test's own GNOME session: it comes up beside whatever desktop the
// machine runs, shows its one monitor, carries the test window, and leaves
// nothing behind.

#include "tests/support/GnomeSession.hpp"
#include "tests/support/ProcessTree.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace tessary_test {
namespace {

using namespace std::chrono_literals;

TEST(GnomeSessionHarness, ComesUpWithItsMonitorAndWindowAndEndsWhole) {
    if (const auto missing = GnomeSession::missingProgram()) GTEST_SKIP() << "no " << *missing;
    std::filesystem::path runtime;
    {
        GnomeSession session(1280, 720);
        ASSERT_EQ(session.error(), "");
        runtime = session.runtimeFolder();
        const auto shown = session.monitors();
        ASSERT_TRUE(shown);
        ASSERT_EQ(shown->size(), 1u);
        EXPECT_EQ((*shown)[0].width, 1280);
        EXPECT_EQ((*shown)[0].height, 720);

        GnomeTestWindow window(session);
        ASSERT_EQ(window.error(), "");
        EXPECT_TRUE(window.waitFor("MONITORS 1", 5000ms));
    }
    // Every process of the session went with it, and its folders too.
    for (const auto& process : descendants(::getpid()))
        EXPECT_TRUE(process.name != "mutter" && process.name != "pipewire" && process.name != "wireplumber" &&
                    process.name != "dbus-daemon")
            << process.name << " was left running";
    EXPECT_FALSE(std::filesystem::exists(runtime));
}

}  // namespace
}  // namespace tessary_test
