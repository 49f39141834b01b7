// The focus tracker on the simulated tree and virtual time: where the caret
// is taken from, when a hint goes out, and what a click announces.

#include "Platform/Desktop/SimulatedAccessibility.hpp"
#include "Platform/Dispatch/VirtualDispatcher.hpp"
#include "Vorlane/Session/Focus/FocusTracker.hpp"

#include <gtest/gtest.h>

namespace {

using platform::CaretReading;
using platform::Point;
using platform::Rect;
using platform::SimulatedAccessibility;
using Node = SimulatedAccessibility::Node;
using vorlane::FocusTracker;

// The default pid of 42 matches the front app the fixture sets up, so an element belongs to that
// app unless a test says otherwise. A caret left at its default reads as "no caret given", the
// same as `noRange`.
std::shared_ptr<Node> element(const char* role, Rect frame, CaretReading caret = {}, std::int32_t pid = 42) {
    auto node = std::make_shared<Node>();
    node->role = role;
    node->frame = frame;
    node->caret = caret;
    node->processID = pid;
    return node;
}

CaretReading caretAt(Rect place) { return {CaretReading::Kind::place, place}; }

// Runs a tracker against a simulated tree, with virtual time that moves when a test advances it.
// The tracker reads the display and the last click through callbacks, so a test changes what it
// sees by assigning `display` or `click`. Hints, notes and announcements are collected in vectors
// for the tests to compare.
class FocusTrackerTest : public ::testing::Test {
protected:
    FocusTrackerTest() {
        bus->setFrontApp("Notes", 42, std::make_shared<Node>());
        tracker = FocusTracker::make(
            bus, dispatcher.queue(FocusTracker::queueName), [this] { return display; }, [this] { return click; },
            [this](float x, float y) { hints.emplace_back(x, y); });
        tracker->onNote = [this](const std::string& text) { notes.push_back(text); };
        tracker->onTextFieldEntered = [this](const std::string& text) { entered.push_back(text); };
    }

    template <typename F>
    void onQueue(F work) {
        // The work is posted to the tracker's own queue and has run by the time this returns,
        // which is why callers may capture their locals by reference. Checks that are due later in
        // virtual time stay pending until a test calls `advance`.
        dispatcher.queue(FocusTracker::queueName).post(work);
        dispatcher.runUntilIdle();
    }
    FocusTracker::CaretLocation caret() {
        FocusTracker::CaretLocation found;
        onQueue([&] { found = tracker->caretLocation(); });
        return found;
    }
    void tick(bool evenIfUnchanged = false) {
        onQueue([&] { tracker->tick(evenIfUnchanged); });
    }
    void clickAt(Point point) {
        // The position is stored before the click is reported, since the tracker asks for it
        // through its callback. Unlike `tick` and `caret`, the report is posted to the main queue.
        click = point;
        dispatcher.main().post([this] { tracker->clientClicked(); });
        dispatcher.runUntilIdle();
    }

    platform::VirtualDispatcher dispatcher;
    std::shared_ptr<SimulatedAccessibility> bus = std::make_shared<SimulatedAccessibility>();
    // Hints are fractions of this rectangle: x is (x - 100) / 1000 and y is y / 500, so the point
    // 600,250 becomes 0.5,0.5.
    std::optional<Rect> display = Rect{100, 0, 1000, 500};
    std::optional<Point> click;
    std::vector<std::pair<float, float>> hints;
    std::vector<std::string> notes;
    std::vector<std::string> entered;
    // Declared last so that the fixture lets go of it first, while the members its callbacks refer
    // to still exist.
    std::shared_ptr<FocusTracker> tracker;
};

TEST_F(FocusTrackerTest, FindsTheCaretOrSaysWhyNot) {
    const Rect field{200, 100, 300, 40};
    struct Case {
        const char* name;
        CaretReading caret;
        std::optional<Point> point;
        std::string why;
    };
    // A usable caret gives the middle of its line: 250,110 with height 20 becomes 250,120. An
    // unusable or missing one falls back to the centre of the field, 200 + 300/2 and 100 + 40/2,
    // which is 350,120. A zero height is accepted, but a height of 500 or a caret at 0,0 is not.
    const Case cases[] = {
        {"a caret line", caretAt({250, 110, 0, 20}), Point{250, 120}, "caret at 250,110 0x20"},
        {"height 0 at the corner", caretAt({200, 100, 0, 0}), Point{200, 100}, "caret at 200,100 0x0"},
        {"height 500", caretAt({250, 110, 2, 500}), Point{350, 120},
         "caret at 250,110 2x500 unusable, in an element at 200,100 300x40"},
        {"at the origin", caretAt({0, 0, 2, 20}), Point{350, 120},
         "caret at 0,0 2x20 unusable, in an element at 200,100 300x40"},
        {"no range", {CaretReading::Kind::noRange, {}}, Point{350, 120},
         "no caret given, in an element at 200,100 300x40"},
        {"no place", {CaretReading::Kind::noPlace, {}}, Point{350, 120},
         "no place given for the caret, in an element at 200,100 300x40"},
        {"unreadable", {CaretReading::Kind::unreadable, {}}, Point{350, 120},
         "caret unreadable, in an element at 200,100 300x40"},
    };
    for (const Case& c : cases) {
        bus->setFocused(element(platform::accessible_role::textField, field, c.caret));
        const auto found = caret();
        EXPECT_EQ(found.point, c.point) << c.name;
        EXPECT_EQ(found.why, c.why) << c.name;
    }

    // A tall element gives no centre to fall back on.
    bus->setFocused(element(platform::accessible_role::textArea, {200, 100, 300, 200}, {}));
    EXPECT_EQ(caret().point, std::nullopt);
    auto frameless = element(platform::accessible_role::textArea, {}, {});
    // An empty `Rect` passed to `element` is still a frame, so it has to be reset for the element
    // to have none.
    frameless->frame.reset();
    bus->setFocused(frameless);
    EXPECT_EQ(caret().why, "no caret given, in an element without a frame");
    bus->setFocused(nullptr);
    EXPECT_EQ(caret().why, "nothing has the focus");
    // The focus is still empty here, yet the answer changes, so the missing right is reported
    // ahead of the missing focus.
    bus->setTrusted(false);
    EXPECT_EQ(caret().why, "no Accessibility right");
}

TEST_F(FocusTrackerTest, HintsComeFromTheCaretTheClickOrThePointer) {
    struct Case {
        const char* name;
        std::shared_ptr<Node> focused;
        std::optional<Point> click;
        std::optional<Point> pointer;
        std::optional<std::pair<float, float>> hint;
        std::string source;
    };
    // The middle of this caret is 350,120, which gives 250/1000 = 0.25 and 120/500 = 0.24. It wins
    // over the click in the same case.
    const auto inside = element(platform::accessible_role::textField, {300, 100, 200, 40}, caretAt({350, 110, 0, 20}));
    const auto offDisplay = element(platform::accessible_role::textField, {1300, 100, 200, 40}, caretAt({1350, 110, 0, 20}));
    // The sources are tried in order: caret, last click, pointer. When a click stands in for the
    // caret, the source also says why. The display ends at x = 1100; a pointer half a point beyond
    // it still counts and is sent unclamped as 1.0005, while one two points beyond gives no hint.
    const Case cases[] = {
        {"the caret", inside, Point{700, 400}, std::nullopt, std::make_pair(0.25f, 0.24f), "the text caret"},
        {"caret off the display", offDisplay, Point{600, 250}, std::nullopt, std::make_pair(0.5f, 0.5f),
         "the last click (the caret is off this display)"},
        {"nothing focused", nullptr, Point{600, 250}, std::nullopt, std::make_pair(0.5f, 0.5f),
         "the last click (nothing has the focus)"},
        {"the pointer", nullptr, std::nullopt, Point{1100, 500}, std::make_pair(1.0f, 1.0f), "the pointer"},
        {"0.5 points outside", nullptr, std::nullopt, Point{1100.5, 250}, std::make_pair(1.0005f, 0.5f), "the pointer"},
        {"2 points outside", nullptr, std::nullopt, Point{1102, 250}, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        hints.clear();
        notes.clear();
        bus->setFocused(c.focused);
        bus->setPointer(c.pointer);
        click = c.click;
        // The hint is forced because the second and third cases both give 0.5,0.5, and an ordinary
        // tick would drop the repeat.
        tick(true);
        if (!c.hint) {
            EXPECT_TRUE(hints.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(hints.size(), 1u) << c.name;
        EXPECT_NEAR(hints[0].first, c.hint->first, 1e-4) << c.name;
        EXPECT_NEAR(hints[0].second, c.hint->second, 1e-4) << c.name;
        // The two pointer cases that give a hint share a source, but y goes from 1.0 to 0.5, far
        // enough for a second note.
        ASSERT_EQ(notes.size(), 1u) << c.name;
        EXPECT_NE(notes[0].find("keyboard: working spot at "), std::string::npos) << c.name;
        // The 7 skips the length of ", from ", leaving the source up to the end of the note.
        EXPECT_EQ(notes[0].substr(notes[0].find(", from ") + 7), c.source) << c.name;
    }
}

TEST_F(FocusTrackerTest, AHintGoesAgainOnlyOnceItMovedBy0004) {
    bus->setPointer(Point{600, 250});
    tick();
    ASSERT_EQ(hints.size(), 1u);
    bus->setPointer(Point{600 + 3, 250 + 1.5});  // 0.003 both ways
    tick();
    EXPECT_EQ(hints.size(), 1u);
    // The distance is taken from the last hint sent, not from the last tick. From the pointer's
    // previous place, 603,251.5, this is a move of just 0.001 across and 0.003 up, which would not
    // be enough.
    bus->setPointer(Point{600 + 4, 250});  // 0.004 across
    tick();
    EXPECT_EQ(hints.size(), 2u);
    bus->setPointer(Point{604, 250 + 2});  // 0.004 down
    tick();
    EXPECT_EQ(hints.size(), 3u);
    tick();
    EXPECT_EQ(hints.size(), 3u);
    // The working-spot note is written again only for a new source or a
    // move of more than a tenth of the height.
    EXPECT_EQ(notes.size(), 1u);

    // The ticks run every 250 ms from 0.5 s after the start.
    tracker->start();
    bus->setPointer(Point{700, 250});
    dispatcher.advance(0.49);
    EXPECT_EQ(hints.size(), 3u);
    // This brings the time to 0.51 s, just past the first tick at 0.5 s. The next advance, to 0.76
    // s, passes the one at 0.75 s.
    dispatcher.advance(0.02);
    EXPECT_EQ(hints.size(), 4u);
    bus->setPointer(Point{800, 250});
    dispatcher.advance(0.25);
    EXPECT_EQ(hints.size(), 5u);
    tracker->stop();
    // The move is large enough for a hint, so the unchanged count shows that no tick ran after
    // `stop`.
    bus->setPointer(Point{900, 250});
    dispatcher.advance(1.0);
    EXPECT_EQ(hints.size(), 5u);
}

TEST_F(FocusTrackerTest, AClickIntoATextFieldIsAnnouncedOnceAtTheFirstCheckThatSeesIt) {
    const auto field = element(platform::accessible_role::textField, {300, 100, 200, 40}, caretAt({350, 110, 0, 20}));
    // Tells the tree which element lies under the click, separately from which element has the
    // focus.
    bus->place({300, 100, 200, 40}, field);
    clickAt(Point{320, 120});
    dispatcher.advance(0.13);  // the 0.12 s check finds no focus yet
    EXPECT_TRUE(entered.empty());
    bus->setFocused(field);  // the app moves the focus only now
    dispatcher.advance(0.33);  // the 0.45 s check
    ASSERT_EQ(entered.size(), 1u);
    EXPECT_EQ(entered[0], "AXTextField in Notes; caret at 350,110 0x20");
    // `start` was not called in this test, so both hints come from the click's own checks and not
    // from the regular ticks.
    EXPECT_EQ(hints.size(), 2u);  // sent twice, changed or not
    dispatcher.advance(1.0);
    EXPECT_EQ(entered.size(), 1u);

    // A click outside the field it has the focus of announces nothing.
    clickAt(Point{900, 400});
    // Long enough to pass the last check after a click, so nothing from this click is left to run
    // into the next one.
    dispatcher.advance(1.1);
    EXPECT_EQ(entered.size(), 1u);
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back(), "keyboard: after a click the focus is on AXTextField in Notes, but the click was not in it: no keyboard");

    // Nor does one whose spot belongs to another app.
    auto other = element(platform::accessible_role::textField, {0, 0, 2000, 2000}, {}, 77);
    // The click at 312,112 is also inside the focused field's frame. What sets it apart is the
    // process of the element under it, 77 instead of 42.
    bus->place({310, 110, 10, 10}, other);
    clickAt(Point{312, 112});
    dispatcher.advance(1.1);
    EXPECT_EQ(entered.size(), 1u);
}

TEST_F(FocusTrackerTest, AClickCountsForTheFieldUpToSixPointsOutsideIt) {
    // The frame grows by 6 points on each side, here to x 294 to 506 and y 94 to 146. The low
    // edges count and the high edges do not: 294 is announced, 506 is not.
    const struct {
        const char* what;
        Rect frame;
        Point click;
        bool announced;
    } cases[] = {
        {"6 left of it", {300, 100, 200, 40}, {294, 120}, true},
        {"7 left of it", {300, 100, 200, 40}, {293.5, 120}, false},
        {"6 above it", {300, 100, 200, 40}, {400, 94}, true},
        {"7 above it", {300, 100, 200, 40}, {400, 93.5}, false},
        {"just within 6 right of it", {300, 100, 200, 40}, {505.5, 120}, true},
        {"6 right of it", {300, 100, 200, 40}, {506, 120}, false},
        {"just within 6 below it", {300, 100, 200, 40}, {400, 145.5}, true},
        {"6 below it", {300, 100, 200, 40}, {400, 146}, false},
        // A frame a point high or wide says nothing of where the field is.
        {"a frame a point high", {300, 100, 200, 1}, {900, 400}, true},
        {"a frame a point wide", {300, 100, 1, 40}, {900, 400}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Nothing is placed under the click in these cases, and that alone does not stop an
        // announcement.
        bus->setFocused(element(platform::accessible_role::textField, c.frame, caretAt({350, 110, 0, 20})));
        entered.clear();
        clickAt(c.click);
        dispatcher.advance(1.1);
        EXPECT_EQ(entered.size(), c.announced ? 1u : 0u);
    }
}

TEST_F(FocusTrackerTest, AClickOnSomethingElseAsksTheAppOnceAndNotesItAtTheLastCheck) {
    bus->setFocused(element("AXButton", {300, 100, 80, 30}));
    bus->acceptDescribing(42);
    clickAt(Point{320, 110});
    dispatcher.advance(0.13);
    EXPECT_EQ(bus->askedToDescribe(), (std::vector<std::int32_t>{42}));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], "keyboard: asked Notes to describe its contents to Accessibility (a web-based app does not until asked)");
    // The time is now 0.63 s, past the 0.45 s check, which adds no note of its own. The verdict
    // waits for the last check, passed by the next advance to 1.03 s.
    dispatcher.advance(0.5);
    EXPECT_EQ(notes.size(), 1u);
    dispatcher.advance(0.4);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1], "keyboard: after a click the focus is on AXButton in Notes: not a text field, no keyboard");

    clickAt(Point{330, 110});
    dispatcher.advance(1.1);
    EXPECT_EQ(bus->askedToDescribe().size(), 1u);
    EXPECT_EQ(notes.size(), 2u);  // the same note is not written twice
}

TEST_F(FocusTrackerTest, OfTwoQuickClicksOnlyTheLaterActs) {
    const auto field = element(platform::accessible_role::textField, {300, 100, 200, 40}, caretAt({350, 110, 0, 20}));
    bus->setFocused(field);
    clickAt(Point{320, 120});
    dispatcher.advance(0.05);
    clickAt(Point{330, 120});
    // The time is 0.13 s after the first click but 0.08 s after the second, whose own first check
    // comes at 0.17 s.
    dispatcher.advance(0.08);  // the first click's 0.12 s check: it is not the newest
    EXPECT_TRUE(entered.empty());
    dispatcher.advance(0.05);  // the second click's
    EXPECT_EQ(entered.size(), 1u);
    dispatcher.advance(2);
    EXPECT_EQ(entered.size(), 1u);
}

TEST_F(FocusTrackerTest, NamesFromOtherProgramsAreEscapedInNotes) {
    // Written out raw, the line break would make the rest of the app's name look like a separate
    // note from the tracker.
    bus->setFrontApp("Evil\nkeyboard: forged", 42, std::make_shared<Node>());
    // A button is not a text field, so the last check writes a note that contains the app's name.
    bus->setFocused(element("AXButton", {300, 100, 80, 30}));
    clickAt(Point{320, 110});
    dispatcher.advance(1.1);
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back().find('\n'), std::string::npos);
    EXPECT_NE(notes.back().find("Evil\\nkeyboard: forged"), std::string::npos);
}

}  // namespace
