// The front app's menus on the simulated tree: listing, the search and its
// bounds, pressing, and the time a hanging app may cost.

#include "Platform/Desktop/SimulatedAccessibility.hpp"
#include "Vorlane/Menus/MacMenus.hpp"

#include <gtest/gtest.h>

namespace {

using platform::SimulatedAccessibility;
using Node = SimulatedAccessibility::Node;
using NodePtr = std::shared_ptr<Node>;
using Path = std::vector<std::uint8_t>;
namespace MacMenus = vorlane::MacMenus;

// Makes one leaf item. `set` runs on the node before it is shared, so a test can give it a
// shortcut, a mark or a failure in one expression; an empty `set` leaves it plain.
NodePtr command(std::string title, std::function<void(Node&)> set = {}) {
    auto node = Node::item(std::move(title));
    if (set) set(*node);
    return node;
}

// Builds an expected entry for whole-value comparison. Fields not named here, such as path and
// location, keep their defaults.
ostrel::MenuEntry entry(std::string title, bool enabled, bool submenu, bool separator,
                        std::optional<std::string> mark = std::nullopt, std::optional<std::string> shortcut = std::nullopt) {
    ostrel::MenuEntry made;
    made.title = std::move(title);
    made.isEnabled = enabled;
    made.hasSubmenu = submenu;
    made.isSeparator = separator;
    made.mark = std::move(mark);
    made.shortcut = std::move(shortcut);
    return made;
}

// Each item is a node of its own, so a test can rename one by its index and leave the others as
// they are.
std::vector<NodePtr> many(std::size_t count, const std::string& title) {
    std::vector<NodePtr> items;
    for (std::size_t i = 0; i < count; ++i) items.push_back(command(title));
    return items;
}

// The bus and the search read the same manual clock, so questions that cost time move simulated
// time only, and the limits can be checked to the second without waiting.
class MacMenusTest : public ::testing::Test {
protected:
    // Puts a new app in front. It can be called again within a test, and the tree from the call
    // before is then no longer the one being read.
    void front(std::vector<NodePtr> bar, std::string name = "Editor") {
        app = Node::menuBarOf(std::move(bar));
        bus.setFrontApp(std::move(name), 42, app);
    }
    // A result that carries no path turns up as an empty path, so it fails the comparison instead
    // of throwing.
    std::vector<Path> paths(const ostrel::MenuReply& reply) const {
        std::vector<Path> found;
        for (const auto& entry : reply.entries) found.push_back(entry.path.value_or(Path{}));
        return found;
    }

    // Declared before the bus, which keeps a pointer to it: members are destroyed in reverse
    // order, so the clock outlives the bus.
    platform::ManualClock clock;
    SimulatedAccessibility bus{&clock};
    NodePtr app;
};

TEST_F(MacMenusTest, ListsTheMenuBarAndASubmenuAsTheClientShowsThem) {
    auto saveAs = command("Save As\u2026", [](Node& n) {
        n.commandCharacter = "S";
        n.commandModifiers = 1;
    });
    // A mark is passed on as its text, while the empty mark of the item "Nothing" below is
    // expected to read as no mark at all.
    auto wrap = command("Word Wrap", [](Node& n) { n.mark = "\u2713"; });
    auto revert = command("Revert", [](Node& n) { n.enabled = false; });
    auto empty = command("Nothing", [](Node& n) { n.mark = ""; });
    // An empty title means two things here. In the bar it is the Apple menu; inside File, without
    // children, it is a separator. Both must stay in the list, because paths count positions: File
    // is {1} only if the untitled menu holds index 0.
    front({Node::item("", {command("About")}), Node::item("File", {saveAs, Node::item(""), revert, wrap, empty,
                                                                    Node::item("Export", {command("PDF")})})});

    // An empty path asks for the menu bar itself; each further number steps into the submenu of
    // the item at that index.
    const auto bar = MacMenus::list(bus, 7, {});
    EXPECT_EQ(bar.requestID, 7);
    EXPECT_EQ(bar.appName, "Editor");
    EXPECT_FALSE(bar.problem);
    ASSERT_EQ(bar.entries.size(), 2u);
    EXPECT_EQ(bar.entries[0], entry("\uF8FF Apple", true, true, false));
    EXPECT_EQ(bar.entries[1], entry("File", true, true, false));

    const auto file = MacMenus::list(bus, 8, {1});
    EXPECT_EQ(file.path, Path{1});
    const std::vector<ostrel::MenuEntry> expected = {
        entry("Save As\u2026", true, false, false, std::nullopt, "\u21E7\u2318S"),
        entry("", false, false, true),
        entry("Revert", false, false, false),
        entry("Word Wrap", true, false, false, "\u2713"),
        entry("Nothing", true, false, false),
        entry("Export", true, true, false),
    };
    EXPECT_EQ(file.entries, expected);

    // A menu-bar item titled "Apple" reads the same as an untitled one.
    front({Node::item("Apple", {command("About")})});
    EXPECT_EQ(MacMenus::list(bus, 9, {}).entries[0].title, "\uF8FF Apple");
}

TEST_F(MacMenusTest, AnswersWithAProblemWhenTheMenusCannotBeRead) {
    front({Node::item("File", {command("Open")}), command("Loose")});
    const std::string changed = "Editor did not share this menu. It may have changed; go back and try again.";
    struct Case {
        const char* name;
        Path path;
    };
    // The bar has the indexes 0 and 1, so {2} finds nothing. {1} is "Loose", which has no submenu
    // to list, and {0, 0} is the command "Open", which has none either. The three share one
    // message, and the app's name is still filled in.
    for (const Case& c : {Case{"past the end", {2}}, Case{"through a command", {1}}, Case{"too deep", {0, 0}}}) {
        const auto reply = MacMenus::list(bus, 3, c.path);
        EXPECT_EQ(reply.problem, changed) << c.name;
        EXPECT_EQ(reply.appName, "Editor") << c.name;
        EXPECT_TRUE(reply.entries.empty()) << c.name;
    }

    // The name is still set but there is no tree, and that counts as no app in front.
    bus.setFrontApp("Editor", 42, nullptr);
    EXPECT_EQ(MacMenus::list(bus, 3, {}).problem, "No app is in front on the Mac.");
    EXPECT_EQ(MacMenus::search(bus, clock, 3, "open").problem, "No app is in front on the Mac.");

    // The front app is still missing at this point, yet the answer is about the permission, so the
    // permission is looked at first. The reply names no app but repeats the path that was asked
    // for.
    bus.setTrusted(false);
    const auto refused = MacMenus::list(bus, 4, {0});
    EXPECT_EQ(refused.problem, "Tessary Host needs the Accessibility permission on the Mac to read menus.");
    EXPECT_EQ(refused.appName, "");
    EXPECT_EQ(refused.path, Path{0});
    EXPECT_FALSE(MacMenus::perform(bus, {0, 0}, "Open"));
}

TEST_F(MacMenusTest, ListsAtMostTheFirst400Items) {
    auto items = many(450, "Item");
    // Index 399 is the 400th item, so finding its title at the end shows that the cut keeps the
    // first 400 in order.
    items[399]->title = "Last shown";
    front({Node::item("Big", std::move(items))});
    const auto reply = MacMenus::list(bus, 1, {0});
    ASSERT_EQ(reply.entries.size(), 400u);
    EXPECT_EQ(reply.entries.back().title, "Last shown");
}

TEST_F(MacMenusTest, ShortcutsReadTheirModifierBits) {
    struct Case {
        std::optional<std::int64_t> modifiers;
        std::string text;
    };
    // The value is a set of bits: 1 adds Shift, 2 Option, 4 Control, and 8 takes Command away. So
    // 3 gives Option, Shift and Command, while 12 (8 + 4) gives Control alone. A missing value
    // reads like 0, Command only. The signs come in the order Control, Option, Shift, Command,
    // whatever bits are set.
    const Case cases[] = {
        {std::nullopt, "\u2318Q"},         {0, "\u2318Q"},       {1, "\u21E7\u2318Q"}, {3, "\u2325\u21E7\u2318Q"},
        {8, "Q"},                          {12, "\u2303Q"},      {15, "\u2303\u2325\u21E7Q"},
    };
    for (const Case& c : cases) {
        auto node = command("Quit", [&](Node& n) {
            n.commandCharacter = "Q";
            n.commandModifiers = c.modifiers;
        });
        auto element = bus.wrap(node, 1.0);
        EXPECT_EQ(MacMenus::shortcut(*element), c.text) << (c.modifiers ? *c.modifiers : -1);
    }
    // Without a character there is no shortcut, even though missing modifiers alone would mean
    // Command.
    auto none = bus.wrap(command("Quit", [](Node& n) { n.commandCharacter = ""; }), 1.0);
    EXPECT_EQ(MacMenus::shortcut(*none), std::nullopt);
}

TEST_F(MacMenusTest, SearchFoldsCaseAndAccentsAndSaysWhereEachItemIs) {
    front({Node::item("", {command("About")}),
           Node::item("File", {command("Save As\u2026"), command("Autosave"),
                               Node::item("Export", {command("Save a copy"), command("PDF")}), Node::item("")}),
           Node::item("Caf\u00E9s", {command("Caf\u00E9 cr\u00E8me"), command("\u0416\u0443\u0440\u043D\u0430\u043B")})});

    // The spaces and the tab around the query are dropped and case is ignored. The word may stand
    // inside a title, as in "Autosave".
    const auto save = MacMenus::search(bus, clock, 5, "  SAVE\t");
    EXPECT_EQ(save.appName, "Editor");
    EXPECT_EQ(save.path, Path{});
    EXPECT_FALSE(save.problem);
    ASSERT_EQ(save.entries.size(), 3u);
    EXPECT_EQ(save.entries[0].title, "Save As\u2026");
    EXPECT_EQ(save.entries[0].path, (Path{1, 0}));
    EXPECT_EQ(save.entries[0].location, "File");
    EXPECT_EQ(save.entries[1].title, "Autosave");
    EXPECT_EQ(save.entries[2].path, (Path{1, 2, 0}));
    // The location joins the titles of the enclosing menus from the bar inwards and leaves out the
    // item's own title.
    EXPECT_EQ(save.entries[2].location, "File \u203A Export");

    const auto cafe = MacMenus::search(bus, clock, 6, "cafe");
    // The menu "Cafés" contains the folded word too, but a menu in the bar is no result; only the
    // command inside it is.
    ASSERT_EQ(cafe.entries.size(), 1u);
    EXPECT_EQ(cafe.entries[0].title, "Caf\u00E9 cr\u00E8me");
    EXPECT_EQ(cafe.entries[0].location, "Caf\u00E9s");

    const auto apple = MacMenus::search(bus, clock, 6, "about");
    ASSERT_EQ(apple.entries.size(), 1u);
    // The location shows the Apple sign alone, where the list of the bar adds the word "Apple".
    EXPECT_EQ(apple.entries[0].location, "\uF8FF");

    // Two characters are enough, counted as characters, not bytes.
    for (const char* tooShort : {"s", "   ", " \u00E9 ", "", "\u0416", " \u0436\t"}) {
        // The accented and Cyrillic letters take two bytes each, so a count of bytes would let
        // them through as queries. A short query gives an empty reply without a problem text.
        const auto reply = MacMenus::search(bus, clock, 7, tooShort);
        EXPECT_TRUE(reply.entries.empty()) << tooShort;
        EXPECT_FALSE(reply.problem) << tooShort;
    }
    // Two characters remain once the spaces are gone, which is just enough.
    EXPECT_EQ(paths(MacMenus::search(bus, clock, 8, " pD ")), (std::vector<Path>{{1, 2, 1}}));
    EXPECT_EQ(paths(MacMenus::search(bus, clock, 8, "\u0416\u0443")), (std::vector<Path>{{2, 1}}));
}

// Each tree holds matches on both sides of one bound, so a bound that moves by one changes the
// paths found.
TEST_F(MacMenusTest, SearchStopsAtItsBounds) {
    struct Case {
        const char* name;
        // A function, so that each tree is built only when its case runs.
        std::function<std::vector<NodePtr>()> bar;
        std::vector<Path> found;
        double secondsPerQuestion = 0;
    };
    auto nested = [] {
        // Each level holds a match and the next level, ten levels down.
        NodePtr inner = command("match");
        // Built from the inside out: the match is child 0 and the next level child 1 each time.
        // The matches therefore lie at {0, 0}, {0, 1, 0}, {0, 1, 1, 0} and so on, down to paths
        // longer than the search follows.
        for (int level = 9; level >= 0; --level) inner = Node::item("Level", {command("match"), inner});
        return std::vector<NodePtr>{inner};
    };
    auto wide = [] {
        auto items = many(300, "other");
        // Index 255 is the 256th item, the last one looked at; 256 is the first one left out.
        items[255]->title = "match";
        items[256]->title = "match";
        items[299]->title = "match";
        return std::vector<NodePtr>{Node::item("Wide", std::move(items))};
    };
    auto visits = [] {
        // 1 visit for the menu, 21 for each sub-menu: item j of sub-menu k is
        // visit 21k + j + 3, and only visits up to 4000 happen.
        std::vector<NodePtr> submenus;
        for (int k = 0; k < 200; ++k) {
            auto items = many(20, "other");
            // By the formula, item 19 of sub-menu 189 is visit 3969 + 19 + 3 = 3991 and is found,
            // while the same item of sub-menu 190 is visit 4012 and is not. The formula holds only
            // if a sub-menu is searched to its end before the next one is opened.
            if (k == 100 || k == 189 || k == 190 || k == 199) items[19]->title = "match";
            if (k == 190) items[7]->title = items[8]->title = "match";  // visits 4000 and 4001
            submenus.push_back(Node::item("Sub", std::move(items)));
        }
        return std::vector<NodePtr>{Node::item("Many", std::move(submenus))};
    };
    auto slow = [] {
        // Two questions a visit at 10 ms each: the 2 s are over after ~100 visits.
        auto items = many(1000, "other");
        // Item 50 comes up after about 1 s of questions; item 500 would need about 10 s.
        items[50]->title = "match";
        items[500]->title = "match";
        return std::vector<NodePtr>{Node::item("Slow", std::move(items))};
    };
    std::vector<Path> forty;
    for (std::uint8_t i = 0; i < 40; ++i) forty.push_back({0, i});

    std::vector<Path> deep;
    // Expected paths for the nested tree, from {0, 0} up to a path of eight numbers. Every number
    // between the first and the last is 1, the step into the next level.
    for (std::size_t length = 2; length <= 8; ++length) {
        Path path(length, 1);
        path.front() = 0;
        path.back() = 0;
        deep.push_back(path);
    }

    const Case cases[] = {
        {"40 results", [] { return std::vector<NodePtr>{Node::item("All", many(100, "match"))}; }, forty},
        {"depth 8", nested, deep},
        {"256 items a menu", wide, {{0, 255}}},
        {"4000 visits", visits, {{0, 100, 19}, {0, 189, 19}, {0, 190, 7}}},
        {"2 seconds", slow, {{0, 50}}, 0.01},
    };
    for (const Case& c : cases) {
        front(c.bar());
        bus.setSecondsPerQuestion(c.secondsPerQuestion);
        const double began = clock.uptimeNow();
        const auto reply = MacMenus::search(bus, clock, 1, "match");
        EXPECT_EQ(paths(reply), c.found) << c.name;
        // The slack of 0.1 s covers the questions of the item that was already begun when the 2 s
        // ran out.
        EXPECT_LT(clock.uptimeNow() - began, 2.1) << c.name;
    }
}

TEST_F(MacMenusTest, PressesOnlyTheItemWithTheTitleTheClientSaw) {
    auto open = command("Open\u2026");
    auto refuses = command("Print", [](Node& n) { n.acceptsPress = false; });
    front({Node::item("File", {open, refuses})});
    struct Case {
        const char* name;
        Path path;
        std::string title;
        bool pressed;
    };
    // The title must match exactly, unlike in a search: "open…" at the right path presses nothing.
    // The case that succeeds uses the same item, so the count below would reveal an earlier press.
    const Case cases[] = {
        {"other case", {0, 0}, "open\u2026", false},
        {"empty path", {}, "File", false},
        {"past the end", {0, 2}, "Open\u2026", false},
        {"the app refuses", {0, 1}, "Print", false},
        {"same title", {0, 0}, "Open\u2026", true},
    };
    for (const Case& c : cases) EXPECT_EQ(MacMenus::perform(bus, c.path, c.title), c.pressed) << c.name;
    EXPECT_EQ(open->presses, 1);
    EXPECT_EQ(refuses->presses, 0);
}

TEST_F(MacMenusTest, AHangingAppCostsAtMostItsTimeoutPerQuestion) {
    // Every element of the front app is asked with a 1 s timeout.
    auto stuck = Node::item("File", {command("Open")});
    // Each question to this node would take 30 s, so only the timeout can end it.
    stuck->hangs = 30;
    front({stuck, Node::item("Edit", {command("Undo")})});
    double began = clock.uptimeNow();
    const auto bar = MacMenus::list(bus, 1, {});
    EXPECT_LE(clock.uptimeNow() - began, 3 * MacMenus::messagingTimeout + 1e-9);
    // The hanging menu keeps its place in the list, so the indexes of the menus after it stay
    // right.
    ASSERT_EQ(bar.entries.size(), 2u);
    EXPECT_EQ(bar.entries[1].title, "Edit");
    for (double timeout : bus.timeoutsAsked()) EXPECT_EQ(timeout, MacMenus::messagingTimeout);

    // A search over many hanging menus ends soon after its 2 s.
    std::vector<NodePtr> hanging;
    // Asked one after another, 50 menus at 1 s or more each would take far longer than the search
    // may last.
    for (int i = 0; i < 50; ++i) {
        hanging.push_back(Node::item("Menu", {command("match")}));
        hanging.back()->hangs = 30;
    }
    front(hanging);
    began = clock.uptimeNow();
    EXPECT_TRUE(MacMenus::search(bus, clock, 1, "match").entries.empty());
    // The deadline is looked at before each item; one item asks two questions.
    EXPECT_LE(clock.uptimeNow() - began, MacMenus::searchSeconds + 2 * MacMenus::messagingTimeout + 1e-9);
}

TEST_F(MacMenusTest, OutsideTitlesAreCutAtWholeCharacters) {
    std::string longTitle;
    // 130 characters are 520 bytes. The cut counts characters, so 120 of them, 480 bytes, remain.
    for (int i = 0; i < 130; ++i) longTitle += "\U0001F600";  // one character of four bytes
    front({Node::item("File", {command(longTitle)})}, std::string(200, 'a'));
    const auto reply = MacMenus::list(bus, 1, {0});
    EXPECT_EQ(reply.appName, std::string(120, 'a'));
    ASSERT_EQ(reply.entries.size(), 1u);
    EXPECT_EQ(reply.entries[0].title.size(), 120u * 4);
    // The client can only send back the shortened title, so the press has to compare against the
    // title cut in the same way. Compared with the full one, a long item could never be chosen.
    EXPECT_TRUE(MacMenus::perform(bus, {0, 0}, reply.entries[0].title));
}

}  // namespace
