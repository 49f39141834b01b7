// The menus, the focus and the caret of a real GTK window, read through the
// accessibility bus of a desktop the test starts and ends itself.

#include "Platform/Dispatch/VirtualDispatcher.hpp"
#include "Vorlane/Menus/MacMenus.hpp"
#include "Vorlane/Session/Focus/FocusTracker.hpp"
#include "tests/support/AccessibleDesktop.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Path = std::vector<std::uint8_t>;
namespace MacMenus = vorlane::MacMenus;

// Polls every 50 ms. The call after the loop catches a condition that came true during the last
// sleep, and means done runs at least once even with a limit of zero.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

// Separators become "-", so one comparison checks the titles, their order and where the separators
// stand.
std::vector<std::string> titles(const ostrel::MenuReply& reply) {
    std::vector<std::string> found;
    for (const auto& entry : reply.entries) found.push_back(entry.isSeparator ? "-" : entry.title);
    return found;
}

platform::Point centre(const platform::Rect& r) { return {r.x + r.width / 2, r.y + r.height / 2}; }

// The process connects to one accessibility bus only: the tests share one
// desktop and its window.
class AccessibilityBusTest : public ::testing::Test {
protected:
    // The window is started only when nothing is missing and the desktop reported no error; in the
    // other cases SetUp skips or fails the test before it needs the window.
    static void SetUpTestSuite() {
        shared = std::make_unique<tessary_test::AccessibleDesktop>();
        if (shared->missing().empty() && shared->error().empty()) shared->startWindow();
    }
    static void TearDownTestSuite() { shared.reset(); }

    void SetUp() override {
        if (!desktop.missing().empty()) GTEST_SKIP() << "not installed: " << desktop.missing();
        ASSERT_EQ(desktop.error(), "");
        bus = platform::openAccessibilityBus(desktop.display());
        ASSERT_TRUE(bus) << "the accessibility bus cannot be reached";
        ASSERT_TRUE(bus->isTrusted());
        // The window's menus reach the bus some time after it starts, so the test waits for both
        // top-level menus. The message lists them again, which happens only on failure, to show
        // the latest problem.
        ASSERT_TRUE(waitUntil([&] { return MacMenus::list(*bus, 1, {}).entries.size() == 2; }, 10s))
            << "the test window's menu bar never showed on the bus: " << MacMenus::list(*bus, 1, {}).problem.value_or("");
    }

    static inline std::unique_ptr<tessary_test::AccessibleDesktop> shared;
    // Bound when a test's fixture object is built, which is after SetUpTestSuite has filled
    // shared.
    tessary_test::AccessibleDesktop& desktop = *shared;
    // Handed to MacMenus::search; these tests never move it forward.
    platform::ManualClock clock;
    std::shared_ptr<platform::AccessibilityBus> bus;
};

TEST_F(AccessibilityBusTest, MenusAreListedSearchedAndChosen) {
    const auto bar = MacMenus::list(*bus, 1, {});
    EXPECT_EQ(bar.appName, "Menu Test");
    EXPECT_EQ(titles(bar), (std::vector<std::string>{"File", "View"}));
    for (const auto& entry : bar.entries) EXPECT_TRUE(entry.isEnabled && entry.hasSubmenu) << entry.title;

    // A path holds one index per level, with separators counted: {0} is File, and {0, 3} is its
    // Export submenu because the separator occupies index 2.
    const auto file = MacMenus::list(*bus, 2, {0});
    ASSERT_EQ(titles(file), (std::vector<std::string>{"New", "Save As\u2026", "-", "Export", "Quit"}));
    EXPECT_EQ(file.entries[0].shortcut, "\u2303N");
    EXPECT_EQ(file.entries[1].shortcut, "\u2303\u21E7S");
    EXPECT_TRUE(file.entries[2].isSeparator);
    EXPECT_FALSE(file.entries[2].isEnabled);
    EXPECT_TRUE(file.entries[3].hasSubmenu);
    EXPECT_FALSE(file.entries[0].hasSubmenu);
    EXPECT_EQ(file.entries[4].shortcut, "\u2303Q");

    const auto view = MacMenus::list(*bus, 3, {1});
    // A title padded with blanks is read without them, so it is found and
    // chosen by its words.
    ASSERT_EQ(titles(view), (std::vector<std::string>{"Word Wrap", "Zoom In", "About"}));
    EXPECT_EQ(view.entries[0].mark, "\u2713");
    EXPECT_TRUE(view.entries[0].isEnabled);
    // An entry without a mark gives nullopt rather than an empty string, and a disabled entry is
    // still listed.
    EXPECT_EQ(view.entries[1].mark, std::nullopt);
    EXPECT_FALSE(view.entries[1].isEnabled);

    EXPECT_EQ(titles(MacMenus::list(*bus, 4, {0, 3})), (std::vector<std::string>{"Caf\u00E9 Export", "PDF"}));
    // Export has two entries, so index 9 leads nowhere and the reply must carry a problem.
    EXPECT_TRUE(MacMenus::list(*bus, 4, {0, 9}).problem);

    // Search ignores accents and case and matches part of a title. The path {0, 3, 0} runs through
    // File and Export to the first entry, while location names only the menus above it.
    const auto cafe = MacMenus::search(*bus, clock, 5, "cafe");
    ASSERT_EQ(cafe.entries.size(), 1u);
    EXPECT_EQ(cafe.entries[0].title, "Caf\u00E9 Export");
    EXPECT_EQ(cafe.entries[0].path, (Path{0, 3, 0}));
    EXPECT_EQ(cafe.entries[0].location, "File \u203A Export");
    const auto save = MacMenus::search(*bus, clock, 6, "SAVE");
    ASSERT_EQ(titles(save), (std::vector<std::string>{"Save As\u2026"}));

    // The title has to match the entry at the path exactly: {0, 0} is "New", so "new" is refused
    // and nothing is chosen.
    EXPECT_FALSE(MacMenus::perform(*bus, {0, 0}, "new"));
    EXPECT_TRUE(MacMenus::perform(*bus, {0, 3, 1}, "PDF"));
    EXPECT_EQ(desktop.nextLine(5000ms), "CHOSEN PDF");
    EXPECT_TRUE(MacMenus::perform(*bus, {0, 0}, "New"));
    EXPECT_EQ(desktop.nextLine(5000ms), "CHOSEN New");
    EXPECT_EQ(titles(MacMenus::search(*bus, clock, 7, "about")), (std::vector<std::string>{"About"}));
    EXPECT_TRUE(MacMenus::perform(*bus, {1, 2}, "About"));
    // The window prints its own title, trailing blanks included, although the entry was chosen by
    // the trimmed "About".
    EXPECT_EQ(desktop.nextLine(5000ms), "CHOSEN About      ");
}

TEST_F(AccessibilityBusTest, ClicksIntoTheEntryAreAnnouncedAndTypingMovesTheCaret) {
    platform::VirtualDispatcher dispatcher;
    std::optional<platform::Point> click;
    std::vector<std::pair<float, float>> hints;
    std::vector<std::string> entered, notes;
    auto tracker = vorlane::FocusTracker::make(
        bus, dispatcher.queue(vorlane::FocusTracker::queueName),
        [] { return std::optional<platform::Rect>(platform::Rect{0, 0, 1024, 768}); }, [&] { return click; },
        [&](float x, float y) { hints.emplace_back(x, y); });
    tracker->onTextFieldEntered = [&](const std::string& text) { entered.push_back(text); };
    tracker->onNote = [&](const std::string& text) { notes.push_back(text); };
    // Runs work on the tracker's own queue and drains the dispatcher before returning, so results
    // are ready afterwards and captured references are still valid.
    auto onQueue = [&](const std::function<void()>& work) {
        dispatcher.queue(vorlane::FocusTracker::queueName).post(work);
        dispatcher.runUntilIdle();
    };
    // The point is stored before clientClicked is posted, because the tracker asks for it through
    // the callback given to make. Advancing virtual time by 1.1 seconds then lets its delayed work
    // run without a real wait.
    auto clickAt = [&](platform::Point point) {
        click = point;
        ASSERT_TRUE(desktop.click(point));
        dispatcher.main().post([&] { tracker->clientClicked(); });
        dispatcher.advance(1.1);
    };
    // The text describing the caret's location serves as its fingerprint: the test compares it
    // before and after typing to learn that the caret has moved.
    auto why = [&] {
        std::string found;
        onQueue([&] { found = tracker->caretLocation().why; });
        return found;
    };

    clickAt(centre(desktop.entry));
    ASSERT_EQ(entered.size(), 1u) << (notes.empty() ? "" : notes.back());
    // Finding the text at position 0 makes this a check of how the announcement begins; what
    // follows the semicolon is left open.
    EXPECT_EQ(entered[0].rfind("AXTextField in Menu Test; ", 0), 0u) << entered[0];
    clickAt(centre(desktop.entry));
    EXPECT_EQ(entered.size(), 2u);  // once for each click

    // The announcement sent the hint; an unchanged caret sends nothing more.
    ASSERT_FALSE(hints.empty());
    // The last hint and the number sent so far are the baseline for the checks below, where one
    // more hint means exactly one reported move.
    const auto base = hints.back();
    const std::size_t sent = hints.size();
    onQueue([&] { tracker->tick(false); });
    ASSERT_EQ(hints.size(), sent);
    const std::string before = why();
    ASSERT_TRUE(desktop.type("wwwwww"));
    // The keys are handled by the window's own process, so the test waits for the caret to move
    // before it ticks the tracker.
    ASSERT_TRUE(waitUntil([&] { return why() != before; }, 5s)) << before;
    onQueue([&] { tracker->tick(false); });
    ASSERT_EQ(hints.size(), sent + 1) << why();
    // Six wide letters push the caret at least one hintStep to the right, while its height stays
    // the same in a single line.
    EXPECT_GE(hints.back().first - base.first, vorlane::FocusTracker::hintStep);
    EXPECT_EQ(hints.back().second, base.second);
    onQueue([&] { tracker->tick(false); });
    EXPECT_EQ(hints.size(), sent + 1);  // nothing moved

    // A password field's caret is followed; what is typed there is never read.
    clickAt(centre(desktop.password));
    ASSERT_EQ(entered.size(), 3u);
    const std::string empty = why();
    ASSERT_TRUE(desktop.type("hunter2"));
    // The moved caret proves that the typed keys arrived; without this wait the searches below
    // could pass merely because nothing had been typed yet.
    ASSERT_TRUE(waitUntil([&] { return why() != empty; }, 5s));
    for (const auto& text : entered) EXPECT_EQ(text.find("hunter2"), std::string::npos);
    for (const auto& text : notes) EXPECT_EQ(text.find("hunter2"), std::string::npos);
    // The callbacks refer to locals of this test, so the tracker is stopped while those still
    // exist.
    tracker->stop();
}

}  // namespace
