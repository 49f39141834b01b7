// The menu-bar band: planning from a reading, sliding the band rows of NV12
// pictures in place, mapping clicks back, and the readings' lifecycle.

#include <gtest/gtest.h>

#include "Platform/Display/MenuBar.hpp"
#include "Platform/Dispatch/VirtualDispatcher.hpp"
#include "Vorlane/Screen/MenuBarBand.hpp"
#include "tests/support/LogCapture.hpp"

#include <memory>
#include <numeric>
#include <vector>

namespace {

using vorlane::MenuBarBand;

constexpr std::uint32_t displayID = 7;

struct BandFixture : ::testing::Test {
    // Declared first, so it outlives the band that is made with it. Readings happen only when a
    // test runs or advances it.
    platform::VirtualDispatcher dispatcher;
    std::shared_ptr<platform::SimulatedMenuBarReader> reader = std::make_shared<platform::SimulatedMenuBarReader>();
    std::shared_ptr<MenuBarBand> band =
        MenuBarBand::make(dispatcher, reader, [] { return std::optional<std::uint32_t>(displayID); });
    tessary_test::LogCapture log;
};

TEST(MenuBarBandCheck, FindsNoProblem) { EXPECT_EQ(MenuBarBand::check(), std::vector<std::string>{}); }

TEST_F(BandFixture, CornersOfFourPercentSlideBothEndsSixtyPoints) {
    // The bar is given in points and the picture width in pixels: 3024 / 1512 = 2 pixels a point.
    // A corner of 0.04 is 60.48 points, taken as 60, and so a slide of 120 pixels. The plan is in
    // pixels, the log in points.
    reader->set(displayID, platform::MenuBarLayout{24, 600, 1100, 1512}, 3024);
    band->setCorners({0.04, 0.04});
    dispatcher.runUntilIdle();
    ASSERT_TRUE(band->plan());
    EXPECT_EQ(*band->plan(), (MenuBarBand::Plan{48, 1200, 2200, 120, 120, 3024}));
    EXPECT_EQ(log.count("menu bar: menus to 600, icons from 1100, of 1512 pt; slid 60 pt right and 60 pt left"), 1);
    // Later readings of the same bar log nothing new.
    dispatcher.advance(1.0);
    EXPECT_EQ(log.count("menu bar: menus to"), 1);
    // unslide() works in points and undoes the slide: menus moved right by 60, so 70 was 10; icons
    // moved left by 60, so 1050 was 1110.
    EXPECT_EQ(band->unslide({70, 10}).x, 10);
    EXPECT_EQ(band->unslide({1050, 10}).x, 1110);
}

TEST_F(BandFixture, TooFullIsLoggedOnceAndLeavesNoPlan) {
    reader->set(displayID, platform::MenuBarLayout{24, 600, 1100, 1512}, 3024);
    band->setCorners({0.04, 0.04});
    dispatcher.runUntilIdle();
    ASSERT_TRUE(band->plan());
    // 0.17 * 1512 = 257 twice, + 8 is not below the gap of 500.
    band->setCorners({0.17, 0.165});
    // Enough time for new readings with the same result, yet the line appears once.
    dispatcher.advance(1.0);
    EXPECT_FALSE(band->plan());
    EXPECT_EQ(band->unslide({300, 1}).x, 300);
    EXPECT_EQ(log.count("menu bar: too full to slide clear of the corners"), 1);
}

TEST_F(BandFixture, NoMenuBarOrNoModeGivesNoPlan) {
    band->setCorners({0.04, 0.04});
    dispatcher.advance(0.5);
    EXPECT_FALSE(band->plan());
    // Now there is a bar but no pixel width, so points cannot be turned into pixels. Neither cause
    // is logged.
    reader->set(displayID, platform::MenuBarLayout{24, 600, 1100, 1512}, std::nullopt);
    dispatcher.advance(0.5);
    EXPECT_FALSE(band->plan());
    EXPECT_EQ(log.count("menu bar:"), 0);
}

TEST_F(BandFixture, ZeroCornersStopTheReadingsAndNewOnesRestartThemAtOnce) {
    reader->set(displayID, platform::MenuBarLayout{24, 600, 1100, 1512}, 3024);
    band->setCorners({0.04, 0});
    dispatcher.advance(1.0);
    EXPECT_TRUE(band->isReading());
    EXPECT_TRUE(band->plan());
    band->setCorners({0, 0});
    // Takes effect inside setCorners(), with no turn of the dispatcher needed, and the plan is
    // dropped as well.
    EXPECT_FALSE(band->isReading());
    EXPECT_FALSE(band->plan());
    const int before = reader->readings();
    dispatcher.advance(1.0);
    EXPECT_EQ(reader->readings(), before);
    band->setCorners({0, 0.04});
    // Runs without moving time on, so the one new reading was due at once.
    dispatcher.runUntilIdle();
    EXPECT_EQ(reader->readings(), before + 1);
    EXPECT_EQ(band->plan()->rightShift, 120);
    EXPECT_EQ(band->plan()->leftShift, 0);
}

// A picture whose rows are longer than its width, padding marked 0xEE.
struct PaddedPicture {
    static constexpr int width = 64, height = 8, stride = 80;
    std::vector<std::uint8_t> luma = std::vector<std::uint8_t>(stride * height, 0xEE);
    std::vector<std::uint8_t> chroma = std::vector<std::uint8_t>(stride * height / 2, 0xEE);
    // Each byte holds its column, luma from 0 and chroma from 100, so after a slide its value
    // tells where it came from.
    PaddedPicture() {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) luma[y * stride + x] = static_cast<std::uint8_t>(x);
        for (int y = 0; y < height / 2; ++y)
            for (int x = 0; x < width; ++x) chroma[y * stride + x] = static_cast<std::uint8_t>(100 + x);
    }
    MenuBarBand::Planes planes() { return {luma.data(), stride, height, chroma.data(), stride, height / 2, width}; }
    // Returned as int so that a failed comparison prints numbers, not characters.
    std::vector<int> lumaRow(int y) const { return {luma.begin() + y * stride, luma.begin() + y * stride + width}; }
    std::vector<int> chromaRow(int y) const {
        return {chroma.begin() + y * stride, chroma.begin() + y * stride + width};
    }
    bool paddingUntouched() const {
        for (int y = 0; y < height; ++y)
            for (int x = width; x < stride; ++x)
                if (luma[y * stride + x] != 0xEE || (y < height / 2 && chroma[y * stride + x] != 0xEE)) return false;
        return true;
    }
};

// Builds a band row the plain way, with copies, as a model to hold apply() against. unit is 1 for
// luma and 2 for chroma, whose bytes come in pairs that must stay in step.
std::vector<int> expectedRow(int width, int base, int unit, const MenuBarBand::Plan& plan) {
    std::vector<int> row(width);
    std::iota(row.begin(), row.end(), base);
    const std::vector<int> original = row;
    // Menus go right. With menusEnd 10 and a shift of 4, luma columns 4 to 13 take the values 0 to
    // 9.
    if (plan.leftShift > 0 && plan.menusEnd > 0) {
        for (int x = 0; x < plan.menusEnd && x + plan.leftShift < width; ++x) row[x + plan.leftShift] = original[x];
        // The freed columns repeat the first unit after the moved menus: 10 + 4 = 14, so luma
        // columns 0 to 3 become 14. For chroma the start is rounded down to an even column, and x
        // % unit alternates the pair.
        const int from = std::min(width - unit, plan.menusEnd + plan.leftShift) / unit * unit;
        const std::vector<int> moved = row;
        for (int x = 0; x < plan.leftShift; ++x) row[x] = moved[from + x % unit];
    }
    if (plan.rightShift > 0 && plan.iconsStart < width) {
        const std::vector<int> before = row;
        // Icons go left: from 50 by 6, columns 44 to 57 take 50 to 63. Columns 58 to 63 then
        // repeat the unit just before the moved icons, column 43 for luma and the pair at 42 for
        // chroma.
        for (int x = plan.iconsStart; x < width; ++x) row[x - plan.rightShift] = before[x];
        const int from = std::max(plan.iconsStart - plan.rightShift - unit, 0) / unit * unit;
        const std::vector<int> moved = row;
        for (int x = width - plan.rightShift; x < width; ++x) row[x] = moved[from + (x - (width - plan.rightShift)) % unit];
    }
    return row;
}

// Sets a plan through a reading whose points are the picture's pixels.
void planFor(platform::VirtualDispatcher& dispatcher, MenuBarBand& band, platform::SimulatedMenuBarReader& reader,
             double height, double menusEnd, double iconsStart, double left, double right) {
    // 64 points over 64 pixels make the scale 1, and dividing by 64 turns a slide in pixels into
    // the fraction setCorners() expects.
    reader.set(displayID, platform::MenuBarLayout{height, menusEnd, iconsStart, 64}, 64);
    band.setCorners({left / 64, right / 64});
    dispatcher.advance(0.3);
}

TEST_F(BandFixture, ApplySlidesOnlyTheBandRowsAtTheirEdges) {
    struct Case {
        const char* what;
        double height, menusEnd, iconsStart, left, right;
    };
    // The slides plus 8 points must stay below the gap between menus and icons, or there is no
    // plan to apply. From 30 to 50 leaves 20, and 10 + 8 just fits.
    const Case cases[] = {
        {"both ends", 4, 10, 50, 4, 6},
        {"menus only, band of one chroma row", 2, 20, 64, 6, 0},
        {"icons only, reaching the right edge", 6, 0.5, 40, 0, 24},
        {"menus up to the icons' gap edge", 8, 30, 50, 10, 0},
        {"band higher than the picture", 12, 10, 50, 4, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        planFor(dispatcher, *band, *reader, c.height, c.menusEnd, c.iconsStart, c.left, c.right);
        const auto plan = band->plan();
        ASSERT_TRUE(plan);
        PaddedPicture picture;
        const PaddedPicture untouched;
        band->apply(picture.planes());
        // The plan's height comes from the bar and can exceed the picture's, so it is limited here
        // to the 8 rows there are.
        const int lumaRows = std::min(plan->bandHeight, PaddedPicture::height);
        for (int y = 0; y < PaddedPicture::height; ++y)
            EXPECT_EQ(picture.lumaRow(y), y < lumaRows ? expectedRow(64, 0, 1, *plan) : untouched.lumaRow(y))
                << "luma row " << y;
        for (int y = 0; y < PaddedPicture::height / 2; ++y)
            EXPECT_EQ(picture.chromaRow(y),
                      y < plan->bandHeight / 2 ? expectedRow(64, 100, 2, *plan) : untouched.chromaRow(y))
                << "chroma row " << y;
        EXPECT_TRUE(picture.paddingUntouched());
    }
}

TEST_F(BandFixture, PictureOfAnotherWidthIsLeftAlone) {
    planFor(dispatcher, *band, *reader, 4, 10, 50, 4, 6);
    platform::PixelBuffer picture(66, 8);
    std::fill(picture.luma(), picture.luma() + 66 * 8, 9);
    band->apply(picture);
    EXPECT_TRUE(std::all_of(picture.luma(), picture.luma() + 66 * 8, [](std::uint8_t v) { return v == 9; }));
}

TEST_F(BandFixture, UnslideMapsOnlyTheMovedAreasInsideTheBand) {
    // At scale 1 the menus now cover x from 4 up to 14 and the icons start at 44. The upper ends
    // are open, so 14 maps to itself, and so does y = 4 under a band 4 high.
    planFor(dispatcher, *band, *reader, 4, 10, 50, 4, 6);
    struct Case {
        double x, y, expected;
    };
    const Case cases[] = {
        {3.9, 1, 3.9},  // left of the moved menus
        {4, 1, 0},      // first moved menu pixel
        {13.9, 1, 9.9}, // last moved menu pixel
        {14, 1, 14},    // between menus and icons
        {43.9, 1, 43.9},
        {44, 1, 50},    // first moved icon pixel
        {63, 1, 69},
        {5, 3.9, 1},    // last row of the band
        {5, 4, 5},      // first row below it
        {45, 9, 45},
    };
    for (const auto& c : cases) {
        const auto mapped = band->unslide({c.x, c.y});
        EXPECT_DOUBLE_EQ(mapped.x, c.expected) << c.x << "," << c.y;
        EXPECT_DOUBLE_EQ(mapped.y, c.y);
    }
}

}  // namespace
