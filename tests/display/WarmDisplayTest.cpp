// A display made ahead for the next session: unseen until it is taken, given
// only to a session of its shape, and gone with its owner.

#include "DisplayFixture.hpp"

#include "Platform/Dispatch/AsioDispatcher.hpp"
#include "Platform/Display/DisplayRegistry.hpp"
#include "Vorlane/Screen/WarmDisplay.hpp"
#include "tests/support/WaitUntil.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>

namespace {

using namespace std::chrono_literals;
using vorlane::WarmDisplay;

vorlane::DisplayAgent::Settings helperSettings() {
    vorlane::DisplayAgent::Settings settings;
    settings.executable = TESSARY_TEST_HELPER;
    return settings;
}

// The files of displays in the registry, online or not.
int displayFiles(const std::filesystem::path& registry) {
    int count = 0;
    for (const auto& item : std::filesystem::directory_iterator(registry))
        if (item.path().filename().string().starts_with("display-")) ++count;
    return count;
}

class WarmDisplayTest : public display_test::DisplayFixture {
protected:
    void SetUp() override { useBackend(true); }
    platform::AsioDispatcher dispatcher;
};

TEST_F(WarmDisplayTest, IsSeenByNoOneUntilASessionOfItsShapeTakesIt) {
    const WarmDisplay::Shape shape{"Warm Test", 640, 480, 60, 2};
    auto warm = std::make_unique<WarmDisplay>(dispatcher.taskPool(), helperSettings(), 0);
    warm->prepare(shape);
    ASSERT_TRUE(tessary_test::waitUntil([&] { return warm->holds(shape); }, 20s));
    // Its helper runs and holds its number, yet no list shows it.
    EXPECT_EQ(display_test::children().size(), 1u);
    EXPECT_GT(displayFiles(registry_), 0);
    EXPECT_TRUE(platform::DisplayRegistry::online().empty());

    // Another size, or the same at another scale, is not served by it.
    struct Case {
        int width, height, scale;
    };
    for (const Case other : {Case{800, 600, 2}, Case{640, 480, 1}}) {
        SCOPED_TRACE(other.width * 10 + other.scale);
        EXPECT_FALSE(warm->take({"Warm Test", other.width, other.height, 60, other.scale}));
        EXPECT_TRUE(warm->holds(shape));
    }
    EXPECT_FALSE(warm->take({"Other Name", 640, 480, 60, 2}));

    // Taken, it is shown at the rate asked for.
    auto taken = warm->take({"Warm Test", 640, 480, 30, 2});
    ASSERT_TRUE(taken);
    EXPECT_FALSE(warm->holds(shape));
    EXPECT_EQ(platform::DisplayRegistry::online(), std::vector<std::uint32_t>{taken->displayID()});
    const auto shown = platform::DisplayRegistry::describe(taken->displayID());
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->name, "Warm Test");
    EXPECT_EQ(shown->refreshRate, 30);
    EXPECT_EQ(shown->backingScale, 2);
    EXPECT_TRUE(taken->stop());
}

TEST_F(WarmDisplayTest, AnotherShapeEndsTheOneMadeAheadAndTheOwnersEndEndsTheLast) {
    const WarmDisplay::Shape small{"Warm Test", 640, 480, 60, 2}, large{"Warm Test", 2732, 2048, 60, 2};
    auto warm = std::make_unique<WarmDisplay>(dispatcher.taskPool(), helperSettings(), 0);
    warm->prepare(small);
    ASSERT_TRUE(tessary_test::waitUntil([&] { return warm->holds(small); }, 20s));
    warm->prepare(large);
    EXPECT_FALSE(warm->holds(small));
    ASSERT_TRUE(tessary_test::waitUntil([&] { return warm->holds(large) && display_test::children().size() == 1; }, 20s));
    EXPECT_TRUE(platform::DisplayRegistry::online().empty());

    // Asking again for the shape it holds makes no second one.
    warm->prepare(large);
    EXPECT_EQ(display_test::children().size(), 1u);

    warm.reset();
    EXPECT_TRUE(display_test::children().empty());
    EXPECT_EQ(displayFiles(registry_), 0);
}

}  // namespace
