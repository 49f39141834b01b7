#include "Vorlane/Input/InputInjector.hpp"

#include "Platform/Dispatch/VirtualDispatcher.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ostrel::GesturePhase;
using ostrel::InputEvent;
using ostrel::InputPacket;
using ostrel::Modifiers;
using ostrel::PointerButton;
using ostrel::PointerPhase;
using platform::EventTap;
using platform::GestureEvent;
using platform::KeyEvent;
using platform::MouseEvent;
using platform::Point;
using platform::Rect;
using platform::ScrollEvent;

constexpr std::uint64_t kShift = 0x20000;
constexpr std::uint64_t kControl = 0x40000;
constexpr std::uint64_t kOption = 0x80000;
constexpr std::uint64_t kCommand = 0x100000;

KeyEvent key(std::uint16_t code, bool down, std::uint64_t flags = 0, bool repeat = false) {
    return KeyEvent{code, down, flags, repeat, {}};
}

class InjectorTest : public ::testing::Test {
protected:
    InjectorTest() {
        injector = vorlane::InputInjector::make([this] { return frame; }, sink,
                                                std::make_shared<platform::FixedKeyboardSource>(
                                                    platform::Keymap::fromNames("us")),
                                                dispatcher.main(), clock);
    }

    void send(InputEvent event) { injector->handle(InputPacket(++sequence, std::move(event))); }
    void press(PointerButton button = PointerButton::left) { send(InputEvent::Button{true, button}); }
    void release(PointerButton button = PointerButton::left) { send(InputEvent::Button{false, button}); }

    template <typename T>
    std::vector<T> posted() const {
        std::vector<T> out;
        for (const auto& p : sink->posted()) {
            if (auto e = std::get_if<T>(&p.event)) out.push_back(*e);
        }
        return out;
    }
    std::vector<std::int64_t> clickStatesOfPresses() const {
        std::vector<std::int64_t> out;
        for (const auto& m : posted<MouseEvent>()) {
            if (m.type == 1 || m.type == 3 || m.type == 25) out.push_back(m.clickState);
        }
        return out;
    }

    platform::ManualClock clock;
    platform::VirtualDispatcher dispatcher{clock};
    std::shared_ptr<platform::RecordingEventSink> sink = std::make_shared<platform::RecordingEventSink>();
    std::optional<Rect> frame = Rect{0, 0, 1000, 800};
    std::shared_ptr<vorlane::InputInjector> injector;
    std::uint32_t sequence = 0;
};

TEST_F(InjectorTest, SequenceFilterDropsLateAndRepeatedPackets) {
    struct Case {
        std::vector<std::uint32_t> sequences;
        std::size_t handled;
    };
    const std::vector<Case> cases = {
        {{0}, 0},                        // a fresh injector ignores 0
        {{10, 10, 9, 11}, 2},            // 10 and 11
        {{0xFFFFFFFF, 1, 0xFFFFFFFF}, 1},  // compared unsigned: nothing is above the top
        {{5, 7, 6, 8}, 3},
    };
    for (const auto& c : cases) {
        sink->clear();
        auto fresh = vorlane::InputInjector::make([this] { return frame; }, sink,
                                                  std::make_shared<platform::FixedKeyboardSource>(nullptr),
                                                  dispatcher.main(), clock);
        for (auto s : c.sequences) fresh->handle(InputPacket(s, InputEvent::PointerDelta{1, 0}));
        EXPECT_EQ(sink->posted().size(), c.handled) << "case starting " << c.sequences.front();
    }
}

TEST_F(InjectorTest, ResetSequenceOnMainLetsARestartedNumberingThrough) {
    injector->handle(InputPacket(10, InputEvent::PointerDelta{1, 0}));
    injector->resetSequence();
    injector->handle(InputPacket(1, InputEvent::PointerDelta{1, 0}));
    EXPECT_EQ(sink->posted().size(), 1u) << "the reset runs on main, not on the caller's thread";
    dispatcher.runUntilIdle();
    injector->handle(InputPacket(1, InputEvent::PointerDelta{1, 0}));
    EXPECT_EQ(sink->posted().size(), 2u);
}

TEST_F(InjectorTest, ClickCountingByDistanceTimeAndButton) {
    struct Press {
        double dx, dt;
        PointerButton button;
    };
    struct Case {
        const char* name;
        std::vector<Press> presses;
        std::vector<std::int64_t> states;
    };
    const auto L = PointerButton::left;
    const auto R = PointerButton::right;
    const std::vector<Case> cases = {
        {"three near and quick, then a fourth", {{0, 1, L}, {3, 0.2, L}, {3, 0.2, L}, {3, 0.2, L}}, {1, 2, 3, 3}},
        {"six points away starts again", {{0, 1, L}, {6, 0.1, L}}, {1, 1}},
        {"0.4 s or more later starts again", {{0, 1, L}, {0, 0.41, L}}, {1, 1}},
        {"a right press continues the left series", {{0, 1, L}, {1, 0.1, L}, {1, 0.1, R}}, {1, 2, 3}},
    };
    frame = Rect{0, 0, 1024, 1024};  // fractions of whole points are exact
    for (const auto& c : cases) {
        sink->clear();
        double x = 100;
        for (const auto& p : c.presses) {
            clock.advance(p.dt);
            x += p.dx;
            send(InputEvent::Pointer{PointerPhase::down, p.button, static_cast<float>(x / 1024), 0.5f});
            send(InputEvent::Pointer{PointerPhase::up, p.button, static_cast<float>(x / 1024), 0.5f});
        }
        EXPECT_EQ(clickStatesOfPresses(), c.states) << c.name;
        clock.advance(10);
    }
}

TEST_F(InjectorTest, PressAndReleaseCarryTheCountAndTheSharedClick) {
    EXPECT_EQ(injector->sharedClick(), std::nullopt);
    sink->setPointerLocation(Point{40, 50});
    press();
    clock.advance(0.1);
    release();
    press();
    const auto mouse = posted<MouseEvent>();
    ASSERT_EQ(mouse.size(), 3u);
    EXPECT_EQ(mouse[0], (MouseEvent{1, {40, 50}, 0, 1, std::nullopt}));
    EXPECT_EQ(mouse[1], (MouseEvent{2, {40, 50}, 0, 1, std::nullopt}));
    EXPECT_EQ(mouse[2], (MouseEvent{1, {40, 50}, 0, 2, std::nullopt}));
    EXPECT_EQ(injector->sharedClick(), (Point{40, 50}));
}

TEST_F(InjectorTest, AbsolutePositionsUseTheFrameAndTheRemap) {
    frame = Rect{1920, 100, 1000, 800};
    send(InputEvent::Pointer{PointerPhase::move, PointerButton::left, 0.5f, 0.25f});
    injector->setRemap([](Point p) { return Point{p.x + 7, p.y}; });
    send(InputEvent::Pointer{PointerPhase::move, PointerButton::left, 0.5f, 0.25f});
    frame = std::nullopt;  // the display went away
    send(InputEvent::Pointer{PointerPhase::move, PointerButton::left, 0.5f, 0.25f});
    frame = Rect{0, 0, 0, 800};
    send(InputEvent::Pointer{PointerPhase::move, PointerButton::left, 0.5f, 0.25f});
    const auto mouse = posted<MouseEvent>();
    ASSERT_EQ(mouse.size(), 2u);
    EXPECT_EQ(mouse[0].position, (Point{2420, 300}));
    EXPECT_EQ(mouse[1].position, (Point{2427, 300}));
}

TEST_F(InjectorTest, DragsOnlyWithTheButtonHeldAndPenCarriesPressure) {
    send(InputEvent::Pointer{PointerPhase::drag, PointerButton::left, 0.1f, 0.1f});
    EXPECT_TRUE(sink->posted().empty());
    send(InputEvent::Pen{PointerPhase::down, 0.5f, 0.5f, 0.6f});
    send(InputEvent::Pen{PointerPhase::drag, 0.5f, 0.5f, 0.7f});
    send(InputEvent::Pen{PointerPhase::up, 0.5f, 0.5f, 0.7f});
    const auto mouse = posted<MouseEvent>();
    ASSERT_EQ(mouse.size(), 3u);
    EXPECT_EQ(mouse[0].type, 1u);
    EXPECT_FLOAT_EQ(*mouse[0].pressure, 0.6f);
    EXPECT_EQ(mouse[1].type, 6u);
    EXPECT_EQ(mouse[2].type, 2u);
    EXPECT_EQ(mouse[2].pressure, 0.0) << "a pen lifted presses with nothing";
}

TEST_F(InjectorTest, ScrollRoundsClampsAndCarriesSubPixelAmounts) {
    struct Case {
        const char* name;
        std::vector<std::pair<float, float>> scrolls;  // dx, dy
        std::vector<ScrollEvent> posted;                // wheel1 = dy, wheel2 = dx
    };
    const std::vector<Case> cases = {
        {"below half a pixel posts nothing", {{0.4f, -0.4f}}, {}},
        {"and is carried to the next", {{0.4f, -0.4f}, {0.4f, -0.4f}}, {{-1, 1}}},
        {"halves round away from zero", {{2.5f, -2.5f}}, {{-3, 3}}},
        {"clamped, and no carry of the excess", {{2500.7f, 0}, {0, 0}}, {{0, 2000}}},
        {"steady slow scroll adds up", {{0, 0.3f}, {0, 0.3f}, {0, 0.3f}, {0, 0.3f}}, {{1, 0}}},
    };
    for (const auto& c : cases) {
        sink->clear();
        auto fresh = vorlane::InputInjector::make([this] { return frame; }, sink,
                                                  std::make_shared<platform::FixedKeyboardSource>(nullptr),
                                                  dispatcher.main(), clock);
        std::uint32_t s = 0;
        for (auto [dx, dy] : c.scrolls) fresh->handle(InputPacket(++s, InputEvent::Scroll{dx, dy}));
        EXPECT_EQ(posted<ScrollEvent>(), c.posted) << c.name;
    }
}

TEST_F(InjectorTest, RelativeMovesStayOnTheDisplay) {
    struct Case {
        Rect frame;
        Point start;
        float dx, dy;
        Point end;
    };
    const std::vector<Case> cases = {
        {{0, 0, 1000, 800}, {990, 790}, 50, 50, {999, 799}},
        {{0, 0, 1000, 800}, {10, 10}, -50, -50, {0, 0}},
        {{1920, 0, 1000, 800}, {1930, 400}, -30, 0, {1920, 400}},
        {{0, 0, 1, 1}, {5, 5}, 10, 0, {15, 5}},  // no usable frame: not clamped
    };
    for (const auto& c : cases) {
        sink->clear();
        frame = c.frame;
        sink->setPointerLocation(c.start);
        send(InputEvent::PointerDelta{c.dx, c.dy});
        EXPECT_EQ(posted<MouseEvent>().at(0), (MouseEvent{5, c.end, 0, 1, std::nullopt}));
    }
    // Without a readable pointer the move starts from the last place posted.
    sink->setPointerLocation(std::nullopt);
    send(InputEvent::PointerDelta{-5, 0});
    EXPECT_EQ(posted<MouseEvent>().back().position, (Point{10, 5}));
}

TEST_F(InjectorTest, RelativeMovesDragTheHeldButton) {
    sink->setPointerLocation(Point{100, 100});
    press(PointerButton::right);
    send(InputEvent::PointerDelta{5, 0});
    press(PointerButton::left);
    send(InputEvent::PointerDelta{5, 0});
    const auto mouse = posted<MouseEvent>();
    ASSERT_EQ(mouse.size(), 4u);
    EXPECT_EQ(mouse[1], (MouseEvent{7, {105, 100}, 1, 1, std::nullopt}));
    // Left wins over the other buttons; the second press continued the series.
    EXPECT_EQ(mouse[3], (MouseEvent{6, {110, 100}, 0, 2, std::nullopt}));
}

TEST_F(InjectorTest, ShortcutsAndSpecialKeysPressModifiersInOrder) {
    struct Case {
        const char* name;
        InputEvent event;
        std::vector<KeyEvent> keys;
    };
    const std::uint64_t all = kControl | kOption | kShift | kCommand;
    const std::vector<Case> cases = {
        {"command a",
         InputEvent::Shortcut{"a", Modifiers(Modifiers::command)},
         {key(55, true, kCommand), key(0, true, kCommand), key(0, false, kCommand), key(55, false, 0)}},
        {"all four, capital found case-blind",
         InputEvent::Shortcut{"A", Modifiers(Modifiers::all)},
         {key(59, true, kControl), key(58, true, kControl | kOption), key(56, true, kControl | kOption | kShift),
          key(55, true, all), key(0, true, all), key(0, false, all), key(55, false, kControl | kOption | kShift),
          key(56, false, kControl | kOption), key(58, false, kControl), key(59, false, 0)}},
        {"command ? gets shift added",
         InputEvent::Shortcut{"?", Modifiers(Modifiers::command)},
         {key(56, true, kShift), key(55, true, kShift | kCommand), key(44, true, kShift | kCommand),
          key(44, false, kShift | kCommand), key(55, false, kShift), key(56, false, 0)}},
        {"command with a character no key types posts nothing",
         InputEvent::Shortcut{"\xC3\xA9", Modifiers(Modifiers::command)},
         {}},
        {"option with a character no key types posts nothing",
         InputEvent::Shortcut{"\xC3\xA9", Modifiers(Modifiers::option)},
         {}},
        {"shift left arrow carries the keypad and function bits",
         InputEvent::Key{ostrel::SpecialKey::left, Modifiers(Modifiers::shift)},
         {key(56, true, kShift), key(123, true, kShift | 0xA00000), key(123, false, kShift | 0xA00000),
          key(56, false, 0)}},
        {"return",
         InputEvent::Key{ostrel::SpecialKey::returnKey, Modifiers()},
         {key(36, true), key(36, false)}},
    };
    for (const auto& c : cases) {
        sink->clear();
        send(c.event);
        EXPECT_EQ(posted<KeyEvent>(), c.keys) << c.name;
    }
}

TEST_F(InjectorTest, UnmodifiedShortcutWithoutAKeyIsTyped) {
    for (auto modifiers : {Modifiers(), Modifiers(Modifiers::shift)}) {
        sink->clear();
        send(InputEvent::Shortcut{"\xC3\xA9", modifiers});
        const std::vector<KeyEvent> typed = {KeyEvent{0, true, 0, false, u"\u00E9"},
                                             KeyEvent{0, false, 0, false, u"\u00E9"}};
        EXPECT_EQ(posted<KeyEvent>(), typed);
    }
}

TEST_F(InjectorTest, TextIsTypedOneCharacterAtATime) {
    // An emoji with a skin tone is one character of four UTF-16 units.
    send(InputEvent::Text{"h\xC3\xA9\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"});
    const auto keys = posted<KeyEvent>();
    ASSERT_EQ(keys.size(), 6u);
    EXPECT_EQ(keys[0], (KeyEvent{0, true, 0, false, u"h"}));
    EXPECT_EQ(keys[1], (KeyEvent{0, false, 0, false, u"h"}));
    EXPECT_EQ(keys[2].text, u"\u00E9");
    EXPECT_EQ(keys[4].text, u"\U0001F44D\U0001F3FD");
    EXPECT_TRUE(keys[4].isDown);
    EXPECT_FALSE(keys[5].isDown);
}

TEST_F(InjectorTest, RawKeysCarryHeldModifiersRepeatsAndKeyClasses) {
    struct Step {
        std::uint16_t code;
        bool down;
    };
    const std::vector<Step> steps = {{56, true}, {0, true},   {0, true},    {0, false}, {0, false},
                                     {56, false}, {122, true}, {122, false}, {123, true}, {123, false}};
    for (const auto& s : steps) send(InputEvent::RawKey{s.code, s.down});
    const std::vector<KeyEvent> expected = {
        key(56, true, kShift),   key(0, true, kShift),     key(0, true, kShift, true), key(0, false, kShift),
        key(56, false, 0),       key(122, true, 0x800000), key(122, false, 0x800000),  key(123, true, 0xA00000),
        key(123, false, 0xA00000)};
    EXPECT_EQ(posted<KeyEvent>(), expected) << "a release of a key not held posts nothing";
}

TEST_F(InjectorTest, GesturesNeedTheirBeginning) {
    send(InputEvent::Magnify{0.2f, GesturePhase::changed});
    EXPECT_TRUE(sink->posted().empty());
    send(InputEvent::Magnify{0.1f, GesturePhase::began});
    send(InputEvent::Rotate{10, GesturePhase::ended});  // not the open one
    send(InputEvent::Magnify{0.3f, GesturePhase::changed});
    send(InputEvent::Magnify{0.0f, GesturePhase::ended});
    send(InputEvent::Magnify{0.3f, GesturePhase::changed});
    send(InputEvent::SmartZoom{});
    const std::vector<GestureEvent> expected = {{8, 1, 0.1f}, {8, 2, 0.3f}, {8, 4, 0.0}, {22, {}, {}}};
    EXPECT_EQ(posted<GestureEvent>(), expected);
    for (const auto& p : sink->posted()) EXPECT_EQ(p.tap, EventTap::session);
}

TEST_F(InjectorTest, ReleaseAllLetsGoInOrderOnMain) {
    sink->setPointerLocation(Point{300, 200});
    send(InputEvent::Rotate{15, GesturePhase::began});
    press();
    send(InputEvent::RawKey{56, true});
    send(InputEvent::RawKey{0, true});
    sink->clear();

    injector->releaseAll();
    EXPECT_TRUE(sink->posted().empty()) << "the work hops to main";
    dispatcher.runUntilIdle();

    ASSERT_EQ(sink->posted().size(), 4u);
    EXPECT_EQ(std::get<GestureEvent>(sink->posted()[0].event), (GestureEvent{5, 8, 0.0}));
    EXPECT_EQ(std::get<MouseEvent>(sink->posted()[1].event), (MouseEvent{2, {300, 200}, 0, 1, std::nullopt}));
    EXPECT_EQ(std::get<KeyEvent>(sink->posted()[2].event), key(0, false, kShift)) << "the letter before shift";
    EXPECT_EQ(std::get<KeyEvent>(sink->posted()[3].event), key(56, false, 0));

    sink->clear();
    dispatcher.main().post([&] { injector->releaseAll(); });
    dispatcher.runUntilIdle();
    EXPECT_TRUE(sink->posted().empty()) << "nothing is held any more";
}

TEST_F(InjectorTest, ReleaseAllClearsWhatTheDesktopStillHolds) {
    sink->setPointerLocation(Point{12, 34});
    sink->setButtonDown(0, true);
    sink->setButtonDown(1, true);
    sink->setButtonDown(2, true);
    sink->setModifierFlags(kOption);
    injector->releaseAll();
    dispatcher.runUntilIdle();
    std::vector<MouseEvent> mouse = posted<MouseEvent>();
    const std::vector<MouseEvent> expectedMouse = {{2, {12, 34}, 0, 1, std::nullopt}, {4, {12, 34}, 1, 1, std::nullopt}};
    EXPECT_EQ(mouse, expectedMouse) << "the middle button is left alone";
    std::vector<std::uint16_t> released;
    for (const auto& k : posted<KeyEvent>()) {
        EXPECT_FALSE(k.isDown);
        EXPECT_EQ(k.flags, 0u);
        released.push_back(k.keyCode);
    }
    EXPECT_EQ(released, (std::vector<std::uint16_t>{54, 55, 56, 58, 59, 60, 61, 62, 63}));
}

TEST_F(InjectorTest, ReleaseAllFromAnotherThreadKeepsTheInjectorUntilItRuns) {
    send(InputEvent::RawKey{0, true});
    sink->clear();
    std::weak_ptr<vorlane::InputInjector> weak = injector;
    injector->releaseAll();
    injector.reset();  // a stopping session drops it at once
    EXPECT_FALSE(weak.expired());
    dispatcher.runUntilIdle();
    EXPECT_EQ(posted<KeyEvent>(), (std::vector<KeyEvent>{key(0, false, 0)}));
    EXPECT_TRUE(weak.expired());
}

}  // namespace
