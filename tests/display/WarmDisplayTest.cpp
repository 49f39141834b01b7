// A display made ahead for the next session: unseen until it is taken, given
// only to a session of its shape, and gone with its owner; the shape asked
// for last is kept for the next run.

#include "DisplayFixture.hpp"

#include "Platform/Dispatch/AsioDispatcher.hpp"
#include "Platform/Display/DisplayRegistry.hpp"
#include "Platform/Store/Defaults.hpp"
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
    // useBackend clears TEST_HELPER_BEHAVIOUR, so this program runs the real helper and not one of
    // its misbehaving variants.
    vorlane::DisplayAgent::Settings settings;
    settings.executable = TESSARY_TEST_HELPER;
    return settings;
}

// The files of displays in the registry, online or not.
int displayFiles(const std::filesystem::path& registry) {
    // Needs the folder to exist, since the iterator throws otherwise; call it after useBackend has
    // made the registry.
    int count = 0;
    for (const auto& item : std::filesystem::directory_iterator(registry))
        if (item.path().filename().string().starts_with("display-")) ++count;
    return count;
}

// The dispatcher is a fixture member, so it outlives the WarmDisplay objects local to a test body.
// Those locals are also destroyed before TearDown, which fails the test if a helper is still
// running or unreaped.
class WarmDisplayTest : public display_test::DisplayFixture {
protected:
    void SetUp() override { useBackend(true); }
    platform::AsioDispatcher dispatcher;
};

TEST_F(WarmDisplayTest, IsSeenByNoOneUntilASessionOfItsShapeTakesIt) {
    const WarmDisplay::Shape shape{"Warm Test", 640, 480, 60, 2};
    auto warm = std::make_unique<WarmDisplay>(dispatcher.taskPool(), helperSettings(), 0);
    warm->prepare(shape);
    // The display is made in the background after prepare returns, so readiness is polled for.
    ASSERT_TRUE(tessary_test::waitUntil([&] { return warm->holds(shape); }, 20s));
    // Its helper runs and holds its number, yet no list shows it.
    EXPECT_EQ(display_test::children().size(), 1u);
    // The display already has a file in the registry, so the empty online list below means it is
    // hidden, not that it is missing.
    EXPECT_GT(displayFiles(registry_), 0);
    EXPECT_TRUE(platform::DisplayRegistry::online().empty());

    // Another size, or the same at another scale, is not served by it.
    struct Case {
        int width, height, scale;
    };
    for (const Case other : {Case{800, 600, 2}, Case{640, 480, 1}}) {
        // Packs the case into one number for the failure message: 800 wide at scale 2 reads 8002,
        // 640 at scale 1 reads 6401.
        SCOPED_TRACE(other.width * 10 + other.scale);
        EXPECT_FALSE(warm->take({"Warm Test", other.width, other.height, 60, other.scale}));
        // A refused take must leave the prepared display in place for a later session that does
        // fit.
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
    // The caller owns a taken display, so it is stopped here and not left to the WarmDisplay.
    EXPECT_TRUE(taken->stop());
}

TEST_F(WarmDisplayTest, AnotherShapeEndsTheOneMadeAheadAndTheOwnersEndEndsTheLast) {
    const WarmDisplay::Shape small{"Warm Test", 640, 480, 60, 2}, large{"Warm Test", 2732, 2048, 60, 2};
    auto warm = std::make_unique<WarmDisplay>(dispatcher.taskPool(), helperSettings(), 0);
    warm->prepare(small);
    ASSERT_TRUE(tessary_test::waitUntil([&] { return warm->holds(small); }, 20s));
    warm->prepare(large);
    // Checked without waiting: the old shape stops being offered as soon as prepare returns, even
    // if its helper is still ending.
    EXPECT_FALSE(warm->holds(small));
    // Waits for the child count too, because the old helper may still be going away when the new
    // display is ready.
    ASSERT_TRUE(tessary_test::waitUntil([&] { return warm->holds(large) && display_test::children().size() == 1; }, 20s));
    EXPECT_TRUE(platform::DisplayRegistry::online().empty());

    // Asking again for the shape it holds makes no second one.
    warm->prepare(large);
    EXPECT_EQ(display_test::children().size(), 1u);

    warm.reset();
    // No polling here: the destructor has to end and reap the helper, and have its registry files
    // removed, before it returns.
    EXPECT_TRUE(display_test::children().empty());
    EXPECT_EQ(displayFiles(registry_), 0);
}

TEST_F(WarmDisplayTest, TheNextRunMakesAheadTheShapeAskedForLast) {
    // Passed by pointer to both runs, so it is declared first and outlives them. It plays the part
    // of the settings that survive a restart.
    platform::MemoryDefaults defaults;
    const WarmDisplay::Shape shape{"Warm Test 2", 1366, 1024, 60, 1};
    {
        // The inner scope ends the first run, helper included, before the second starts. Its
        // display was never taken, so preparing a shape is enough to have it remembered.
        WarmDisplay run(dispatcher.taskPool(), helperSettings(), 0, &defaults);
        run.prepare(shape);
        ASSERT_TRUE(tessary_test::waitUntil([&] { return run.holds(shape); }, 20s));
    }
    EXPECT_TRUE(display_test::children().empty());

    WarmDisplay next(dispatcher.taskPool(), helperSettings(), 0, &defaults);
    // Returns the shape it read back and has begun to make; the display itself is ready only
    // later, hence the wait below.
    const auto prepared = next.prepareRemembered();
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->name, shape.name);
    ASSERT_TRUE(tessary_test::waitUntil([&] { return next.holds(shape); }, 20s));
    EXPECT_TRUE(platform::DisplayRegistry::online().empty());
    auto taken = next.take({"Warm Test 2", 1366, 1024, 30, 1});
    ASSERT_TRUE(taken);
    const auto shown = platform::DisplayRegistry::describe(taken->displayID());
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->pixelWidth, 1366);
    EXPECT_EQ(shown->backingScale, 1);
    EXPECT_TRUE(taken->stop());
}

TEST_F(WarmDisplayTest, AKeptShapeThatCannotBeReadMakesNothing) {
    // The texts go wrong in different places: no name, or only a space where it belongs, a scale
    // of 3, a zero, negative, overflowing or too large size, a space inside the size, none before
    // the name, or a line break in it. The last two values are not texts at all.
    const platform::DefaultsValue unreadable[] = {
        std::string(""), std::string("1366x1024@2x"), std::string("1366x1024@2x "), std::string("1366x1024@3x Name"),
        std::string("0x1024@2x Name"), std::string("1366x9000@2x Name"), std::string("-1366x1024@2x Name"),
        std::string("99999999999x1024@2x Name"), std::string("1366x1024@2xName"), std::string("1366 x1024@2x Name"),
        std::string("1366x1024@2x Line\nbreak"), std::int64_t{1366}, true,
    };
    for (const auto& value : unreadable) {
        // The type is tested first because std::get throws when the variant holds the integer or
        // the bool.
        SCOPED_TRACE(std::holds_alternative<std::string>(value) ? std::get<std::string>(value) : "not a text");
        // Fresh defaults for each value, so nothing kept in one round can reach the next.
        platform::MemoryDefaults defaults;
        defaults.set(WarmDisplay::rememberedShapeKey, value);
        WarmDisplay warm(dispatcher.taskPool(), helperSettings(), 0, &defaults);
        EXPECT_FALSE(warm.prepareRemembered());
        EXPECT_TRUE(display_test::children().empty());
    }
    // Nothing kept: nothing made either.
    platform::MemoryDefaults empty;
    // Here the key is absent, unlike the empty text above, which is a stored value that cannot be
    // read.
    EXPECT_FALSE(WarmDisplay(dispatcher.taskPool(), helperSettings(), 0, &empty).prepareRemembered());
}

}  // namespace
