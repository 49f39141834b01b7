// Where a display's X pixels and its apps' units lie in the registry's
// points, for displays of their own at 1x and 2x and for a monitor of a
// shared screen.

#include "Platform/Display/DisplaySpace.hpp"
#include "tests/support/ScratchFolder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using platform::DisplaySpace;
using platform::Point;
using platform::Rect;

class DisplaySpaceTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("TESSARY_DISPLAY_REGISTRY", folder_.path().c_str(), 1); }
    void TearDown() override { unsetenv("TESSARY_DISPLAY_REGISTRY"); }

    // A display listed with this mode and origin, shown by X server `x`.
    std::unique_ptr<platform::DisplayRegistry::Entry> list(int pixelWidth, int pixelHeight, int scale, Point origin,
                                                           const std::string& x, Rect area = {}) {
        auto entry = platform::DisplayRegistry::claimFree(500);
        platform::DisplayDescription d;
        d.id = entry->id();
        d.pixelWidth = pixelWidth;
        d.pixelHeight = pixelHeight;
        d.pointWidth = pixelWidth / scale;
        d.pointHeight = pixelHeight / scale;
        d.backingScale = scale;
        d.xDisplay = x;
        d.areaX = static_cast<int>(area.x);
        d.areaY = static_cast<int>(area.y);
        d.areaWidth = static_cast<int>(area.width);
        d.areaHeight = static_cast<int>(area.height);
        d.owner = getpid();
        EXPECT_TRUE(entry->publish(d));
        EXPECT_TRUE(platform::DisplayRegistry::setOrigin(d.id, origin.x, origin.y));
        return entry;
    }

    tessary_test::ScratchFolder folder_;
};

TEST_F(DisplaySpaceTest, PixelsAndAppUnitsBecomeTheRegistrysPointsAndBack) {
    struct Case {
        const char* what;
        int scale;
        Point origin;
        Rect area;
        Point pixel, point;  // one pixel and the point it is
    };
    const Case cases[] = {
        {"1x at the origin", 1, {0, 0}, {}, {300, 200}, {300, 200}},
        {"2x at the origin", 2, {0, 0}, {}, {300, 200}, {150, 100}},
        {"2x right of a first display", 2, {911, -40}, {}, {300, 200}, {1061, 60}},
        {"monitor at its offset on a shared screen", 1, {1280, 0}, {1920, 0, 1822, 1024}, {2020, 30}, {1380, 30}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string x = c.area.width > 0 ? ":70" : ":7" + std::to_string(&c - cases);
        const auto entry = list(1822, 1024, c.scale, c.origin, x, c.area);
        const auto space = DisplaySpace::of(entry->id());
        ASSERT_TRUE(space);
        EXPECT_EQ(space->fromPixels(c.pixel), c.point);
        EXPECT_EQ(space->toPixels(c.point), c.pixel);
        // Apps drawn at the scale count pixels divided by it.
        const Point units{c.pixel.x / c.scale, c.pixel.y / c.scale};
        EXPECT_EQ(space->fromAppUnits(units), c.point);
        EXPECT_EQ(space->toAppUnits(c.point), units);
        const Rect box = space->fromPixels(Rect{c.pixel.x, c.pixel.y, 40, 20});
        EXPECT_EQ(box.width, 40.0 / c.scale);
        EXPECT_EQ(space->fromAppUnits(Rect{units.x, units.y, 40, 20}).width, 40.0);
        // Only a server of its own is found by its X display name.
        EXPECT_EQ(DisplaySpace::ofXDisplay(x).has_value(), c.area.width <= 0);
    }
    EXPECT_FALSE(DisplaySpace::ofXDisplay(":99"));
    EXPECT_FALSE(DisplaySpace::ofXDisplay(""));
}

}  // namespace
