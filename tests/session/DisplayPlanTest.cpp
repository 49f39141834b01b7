#include "Vorlane/Session/DisplayPlan.hpp"

#include <gtest/gtest.h>

namespace vorlane {
namespace {

struct PlanCase {
    int width, height, code;
    DisplayPlan expected;
};

TEST(DisplayPlan, Table) {
    const std::string smallNote = "2x on a display of ";
    const PlanCase cases[] = {
        {2048, 1536, 20, {2048, 1536, 2, "2x"}},
        {1440, 900, 1, {2880, 1800, 2, "drawn at 2x and brought down by two: the client's screen has 1 pixel per point"}},
        {2560, 1440, 1, {2560, 1440, 1, "1 pixel per point, like the client's screen"}},
        {1170, 2532, 30, {1024, 2218, 2, "looks like 512x1109 (2.29x), drawn at 2x on 1024x2218 px and brought up"}},
        {2000, 1500, 15, {2668, 2000, 2, "looks like 1334x1000 (1.50x), drawn at 2x on 2668x2000 px and brought down"}},
        {800, 600, 2, {1366, 1024, 2, smallNote + "1366x1024 px: macOS wants 1024 at least"}},
        {2, 2, 2, {1024, 1024, 2, smallNote + "1024x1024 px: macOS wants 1024 at least"}},
        {1024, 768, 1, {2048, 1536, 2, "drawn at 2x and brought down by two: the client's screen has 1 pixel per point"}},
        {400, 300, 1, {1366, 1024, 2, smallNote + "1366x1024 px: macOS wants 1024 at least"}},
        // Code 1 edges: exactly 1024 on both sides stays at 1x; a side of
        // 4096 still doubles, 4098 does not and falls to the small plan.
        {1024, 1024, 1, {1024, 1024, 1, "1 pixel per point, like the client's screen"}},
        {4096, 600, 1, {8192, 1200, 2, "drawn at 2x and brought down by two: the client's screen has 1 pixel per point"}},
        {4098, 600, 1, {6994, 1024, 2, smallNote + "6994x1024 px: macOS wants 1024 at least"}},
        // Short side below 512 at code 1 takes the small plan.
        {1000, 510, 1, {2008, 1024, 2, smallNote + "2008x1024 px: macOS wants 1024 at least"}},
        // A fractional scale within 0.02 of 2 is drawn as plain 2x.
        {1030, 2000, 30, {1030, 2000, 2, "2x"}},
        // A fractional plan that would need more than 8192 falls back.
        {6000, 4000, 11, {6000, 4000, 2, "2x"}},
        // A small client at a fractional scale is brought up to 1024 on its
        // short side by the fractional plan itself.
        {600, 500, 30, {1230, 1024, 2, "looks like 615x512 (0.98x), drawn at 2x on 1230x1024 px and brought down"}},
        // The small plan never passes 8192 on the long side.
        {8000, 2, 2, {8192, 1024, 2, smallNote + "8192x1024 px: macOS wants 1024 at least"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " code " + std::to_string(c.code));
        EXPECT_EQ(displayPlan(c.width, c.height, c.code), c.expected);
    }
}

TEST(DisplayPlan, WorkingValuesAndScaleCodes) {
    EXPECT_EQ(workingSize(1001), 1000);
    EXPECT_EQ(workingSize(1), 2);
    EXPECT_EQ(workingSize(0), 2);
    EXPECT_EQ(workingFPS(0), 1);
    EXPECT_EQ(clientScale(1), 1);
    EXPECT_EQ(clientScale(11), 11);
    EXPECT_EQ(clientScale(30), 30);
    EXPECT_EQ(clientScale(10), 2);
    EXPECT_EQ(clientScale(31), 2);
    EXPECT_EQ(clientScale(0), 2);
}

TEST(DisplayPlan, SameShape) {
    ostrel::Hello base(1920, 1080, 60, 20000);
    base.scale = 2;
    auto with = [&](auto change) {
        ostrel::Hello other = base;
        change(other);
        return sameShape(base, other);
    };
    EXPECT_TRUE(with([](ostrel::Hello& h) { h.bitrateKbps = 5000; }));
    EXPECT_TRUE(with([](ostrel::Hello& h) { h.pixelWidth = 1921; }));
    EXPECT_TRUE(with([](ostrel::Hello& h) { h.scale = 0; }));  // both count as 2
    EXPECT_TRUE(with([](ostrel::Hello& h) { h.version = 9; }));
    EXPECT_FALSE(with([](ostrel::Hello& h) { h.scale = 20; }));  // 20 is a class of its own
    EXPECT_FALSE(with([](ostrel::Hello& h) { h.pixelWidth = 1922; }));
    EXPECT_FALSE(with([](ostrel::Hello& h) { h.pixelHeight = 1078; }));
    EXPECT_FALSE(with([](ostrel::Hello& h) { h.fps = 30; }));
    EXPECT_FALSE(with([](ostrel::Hello& h) { h.scale = 1; }));
}

}  // namespace
}  // namespace vorlane
