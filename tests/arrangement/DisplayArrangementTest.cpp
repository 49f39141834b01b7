// The second display's place: where one rectangle lies beside another, the
// held offsets, and placing and remembering through the display registry.

#include <gtest/gtest.h>

#include "Platform/Display/DisplayRegistry.hpp"
#include "Vorlane/Screen/DisplayArrangement.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/ScratchFolder.hpp"

#include <cstdlib>

namespace {

namespace arrangement = vorlane::DisplayArrangement;
using arrangement::Place;
using arrangement::Side;
using platform::Rect;

// place() turns two rectangles into a side and an offset along the shared edge. The rectangles may
// overlap by up to one point: x = 999 still counts as right, while x = 998 overlaps by two and
// gives no place at all. The first one starts at 0,0, so each expected offset is simply the second
// one's own y, or its x for above and below.
TEST(DisplayArrangement, WhereTheSecondLiesBesideTheFirst) {
    const Rect first{0, 0, 1000, 800};
    struct Case {
        const char* what;
        Rect second;
        std::optional<Place> expected;
    };
    const Case cases[] = {
        {"right, lower", {1000, 100, 500, 400}, Place{Side::right, 100}},
        {"right, within a point", {999.5, -50, 500, 400}, Place{Side::right, -50}},
        {"left", {-500, 300, 500, 400}, Place{Side::left, 300}},
        {"left, within a point", {-499, 0, 500, 400}, Place{Side::left, 0}},
        {"right, one point in", {999, 0, 500, 400}, Place{Side::right, 0}},
        {"below", {200, 800, 500, 400}, Place{Side::below, 200}},
        {"below, within a point", {200, 799.5, 500, 400}, Place{Side::below, 200}},
        {"above", {-100, -400, 500, 400}, Place{Side::above, -100}},
        {"above, one point in", {-100, -399, 500, 400}, Place{Side::above, -100}},
        {"overlapping (mirrored)", {0, 0, 1000, 800}, std::nullopt},
        {"overlapping by two points", {998, 0, 500, 400}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(arrangement::place(c.second, first), c.expected);
    }
}

// The stored offset is clamped along the edge, and the other axis is set flush. With heights of
// 800 and 400 a vertical offset stays within -399 and 799; for above and below, the widths of 1000
// and 600 give -599 to 999.
TEST(DisplayArrangement, TheOffsetIsHeldSoTheDisplaysShareAtLeastOnePointOfEdge) {
    const Rect first{100, 50, 1000, 800};
    const Rect second{0, 0, 600, 400};
    struct Case {
        const char* what;
        Place where;
        platform::Point origin;
    };
    // The sums keep the first rectangle's origin of 100,50 apart from the held offset. An offset
    // of 5000 becomes 799, so the second's top lies at y = 849 and touches just the last point of
    // an edge that ends at 850.
    const Case cases[] = {
        {"nothing stored: right, tops aligned", {Side::right, 0}, {1100, 50}},
        {"right, far below", {Side::right, 5000}, {1100, 50 + 799}},
        {"right, far above", {Side::right, -5000}, {1100, 50 - 399}},
        {"left", {Side::left, 10}, {100 - 600, 60}},
        {"below, offset wider than the first", {Side::below, 2000}, {100 + 999, 850}},
        {"above, far left", {Side::above, -2000}, {100 - 599, 50 - 400}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(arrangement::origin(second, first, c.where), c.origin);
    }
}

// Side and offset fall back separately. An unknown side word reads as right but keeps the stored
// 12.5, and a null store reads the same as an empty one.
TEST(DisplayArrangement, TheRememberedPlaceReadsRightAndZeroForWhatIsMissingOrUnknown) {
    platform::MemoryDefaults defaults;
    EXPECT_EQ(arrangement::remembered(&defaults), (Place{Side::right, 0}));
    EXPECT_EQ(arrangement::remembered(nullptr), (Place{Side::right, 0}));
    defaults.set("secondDisplaySide", std::string("sideways"));
    defaults.set("secondDisplayOffset", 12.5);
    EXPECT_EQ(arrangement::remembered(&defaults), (Place{Side::right, 12.5}));
    defaults.set("secondDisplaySide", std::string("above"));
    EXPECT_EQ(arrangement::remembered(&defaults), (Place{Side::above, 12.5}));
}

// Two displays listed in a registry of the test's own, as their helpers
// would list them.
class ArrangedDisplays : public ::testing::Test {
protected:
    void SetUp() override {
        // The variable has to be set before the first claim, so that both entries land in this
        // test's scratch folder.
        setenv("TESSARY_DISPLAY_REGISTRY", folder_.path().c_str(), 1);
        first_ = list(1000, 800);
        second_ = list(640, 480);
        ASSERT_TRUE(first_ && second_);
    }
    void TearDown() override {
        // The entries go while the variable still names the folder they were claimed in.
        first_.reset();
        second_.reset();
        unsetenv("TESSARY_DISPLAY_REGISTRY");
    }
    // Gives null when no entry can be claimed or its description cannot be published, which the
    // ASSERT in SetUp turns into a failed test. The caller owns the entry, and the display stays
    // listed only as long as that entry lives.
    std::unique_ptr<platform::DisplayRegistry::Entry> list(int width, int height) {
        auto entry = platform::DisplayRegistry::claimFree(1);
        if (!entry) return nullptr;
        platform::DisplayDescription d;
        d.pointWidth = width;
        d.pointHeight = height;
        d.pixelWidth = 2 * width;
        d.pixelHeight = 2 * height;
        d.backingScale = 2;
        if (!entry->publish(d)) return nullptr;
        return entry;
    }
    Rect bounds(const std::unique_ptr<platform::DisplayRegistry::Entry>& entry) {
        return platform::DisplayRegistry::bounds(entry->id()).value_or(Rect{});
    }

    tessary_test::ScratchFolder folder_;
    std::unique_ptr<platform::DisplayRegistry::Entry> first_, second_;
    platform::MemoryDefaults defaults_;
    tessary_test::LogCapture log_;
};

TEST_F(ArrangedDisplays, WithNothingStoredTheSecondGoesRightOfTheFirstTopsAligned) {
    // Unplaced, both lie at the origin: on top of each other.
    EXPECT_EQ(bounds(second_), (Rect{0, 0, 640, 480}));
    arrangement::place(second_->id(), first_->id(), &defaults_);
    EXPECT_EQ(bounds(second_), (Rect{1000, 0, 640, 480}));
    EXPECT_EQ(log_.lines(), std::vector<std::string>{"second display: put right of the first, as last time"});
}

TEST_F(ArrangedDisplays, AStoredPlaceIsHeldToTheFirstsEdgeAndRoundedToWholePoints) {
    defaults_.set("secondDisplaySide", std::string("below"));
    defaults_.set("secondDisplayOffset", 5000.0);
    // The fractional origin makes the rounding show: x is 10.25 + 999 = 1009.25 and becomes 1009,
    // y is 20.5 + 800 = 820.5 and becomes 821. The 999 is the stored 5000 held to the first's
    // width less one point.
    ASSERT_TRUE(platform::DisplayRegistry::setOrigin(first_->id(), 10.25, 20.5));
    arrangement::place(second_->id(), first_->id(), &defaults_);
    EXPECT_EQ(bounds(second_), (Rect{1009, 821, 640, 480}));
    EXPECT_EQ(log_.lines(), std::vector<std::string>{"second display: put below of the first, as last time"});
}

TEST_F(ArrangedDisplays, AMoveIsRememberedOnceASmallDragAndAnOverlapAreNot) {
    arrangement::place(second_->id(), first_->id(), &defaults_);
    log_.taken();
    // Placed as remembered: nothing to store.
    arrangement::remember(second_->id(), first_->id(), &defaults_);
    // The current place equals what an empty store reads as, so no key is written, not even the
    // default.
    EXPECT_FALSE(defaults_.value("secondDisplaySide"));

    // The user moves it to the left, a little lower.
    ASSERT_TRUE(platform::DisplayRegistry::setOrigin(second_->id(), -640, 120));
    arrangement::remember(second_->id(), first_->id(), &defaults_);
    EXPECT_EQ(defaults_.stringValue("secondDisplaySide"), std::optional<std::string>("left"));
    EXPECT_EQ(defaults_.doubleValue("secondDisplayOffset"), std::optional<double>(120));
    EXPECT_EQ(log_.taken(), std::vector<std::string>{"second display: now left of the first; remembered for next time"});

    // Less than a point along the same side: nothing stored.
    ASSERT_TRUE(platform::DisplayRegistry::setOrigin(second_->id(), -640, 120.6));
    arrangement::remember(second_->id(), first_->id(), &defaults_);
    // The offset is compared with the stored 120. A change of 0.6 is dropped, and since the store
    // is unchanged the next check measures from 120 again.
    EXPECT_EQ(defaults_.doubleValue("secondDisplayOffset"), std::optional<double>(120));
    // A whole point is a move.
    ASSERT_TRUE(platform::DisplayRegistry::setOrigin(second_->id(), -640, 121));
    arrangement::remember(second_->id(), first_->id(), &defaults_);
    EXPECT_EQ(defaults_.doubleValue("secondDisplayOffset"), std::optional<double>(121));
    EXPECT_EQ(log_.taken().size(), 1u);
    // Mirrored on the first: never remembered.
    ASSERT_TRUE(platform::DisplayRegistry::setOrigin(second_->id(), 0, 0));
    arrangement::remember(second_->id(), first_->id(), &defaults_);
    // The overlap yields no place, so the last good side stays stored.
    EXPECT_EQ(defaults_.stringValue("secondDisplaySide"), std::optional<std::string>("left"));
    EXPECT_TRUE(log_.taken().empty());
}

TEST_F(ArrangedDisplays, ADisplayThatIsGoneMakesBothOperationsDoNothing) {
    // The id is copied first, because the pointer is null after the reset.
    const std::uint32_t gone = second_->id();
    second_.reset();
    arrangement::place(gone, first_->id(), &defaults_);
    arrangement::remember(gone, first_->id(), &defaults_);
    EXPECT_FALSE(platform::DisplayRegistry::setOrigin(gone, 5, 5));
    EXPECT_FALSE(defaults_.value("secondDisplaySide"));
    EXPECT_TRUE(log_.lines().empty());
}

}  // namespace
