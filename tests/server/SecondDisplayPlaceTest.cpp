// The second display's place as the server keeps it: put beside the first
// once it exists, and a move by the user remembered while its window is
// heard, not while it is parked.

#include "Platform/Display/DisplayRegistry.hpp"
#include "tests/server/ServerFixture.hpp"
#include "tests/support/FakeSessionEnvironment.hpp"

#include <cstdlib>

namespace tessary_test {
namespace {

class SecondDisplayPlaceTest : public ServerFixture {
protected:
    void SetUp() override {
        setenv("TESSARY_DISPLAY_REGISTRY", (folder.path() / "displays").c_str(), 1);
        // The fake environment numbers its displays from 1: the first
        // session's, then the second's.
        first_ = listed(1, 1000, 800);
        second_ = listed(2, 640, 480);
        ASSERT_TRUE(first_ && second_);
        sessionEnvironment = std::make_shared<FakeSessionEnvironment>(dispatcher);
        sessionsBuildInside = true;
    }
    void TearDown() override {
        first_.reset();
        second_.reset();
        unsetenv("TESSARY_DISPLAY_REGISTRY");
    }
    static std::unique_ptr<platform::DisplayRegistry::Entry> listed(std::uint32_t id, int width, int height) {
        auto entry = platform::DisplayRegistry::claim(id);
        if (!entry) return nullptr;
        platform::DisplayDescription d;
        d.pointWidth = width;
        d.pointHeight = height;
        d.pixelWidth = width;
        d.pixelHeight = height;
        d.backingScale = 1;
        if (!entry->publish(d)) return nullptr;
        return entry;
    }
    static platform::Rect bounds(std::uint32_t id) { return platform::DisplayRegistry::bounds(id).value_or(platform::Rect{}); }

    std::unique_ptr<platform::DisplayRegistry::Entry> first_, second_;
};

TEST_F(SecondDisplayPlaceTest, PlacedOnceReadyAndMovesRememberedOnlyWhileHeard) {
    auto phone = client();
    ASSERT_TRUE(admit(*phone, 0));
    advance(1);
    auto window = client(false);
    window->key = phone->key;
    ASSERT_TRUE(admit(*window, 1));
    advance(1);
    ASSERT_TRUE(server().secondSession());
    EXPECT_EQ(logs.count("second display: put right of the first, as last time"), 1) << logs.text();
    EXPECT_EQ(bounds(2), (platform::Rect{1000, 0, 640, 480}));

    // The user drags it below the first while its window is heard.
    ASSERT_TRUE(platform::DisplayRegistry::setOrigin(2, 40, 800));
    window->send(ostrel::Packet::Ping{1});
    advance(1);
    EXPECT_EQ(logs.count("second display: now below of the first; remembered for next time"), 1) << logs.text();
    EXPECT_EQ(defaults.stringValue("secondDisplaySide"), std::optional<std::string>("below"));

    // Its window goes silent and the display is parked: a move now is not kept.
    advance(11);
    ASSERT_TRUE(server().secondSession());
    ASSERT_TRUE(server().secondSession()->sendState().isParked());
    ASSERT_TRUE(platform::DisplayRegistry::setOrigin(2, -640, 0));
    advance(3);
    EXPECT_EQ(defaults.stringValue("secondDisplaySide"), std::optional<std::string>("below"));
    EXPECT_EQ(logs.count("remembered for next time"), 1);
}

}  // namespace
}  // namespace tessary_test
