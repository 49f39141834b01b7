// The XTest backend and the live keyboard layout against a real X server: what
// the injector posts must arrive at a window as the matching X events.

#include "tests/support/XvfbServer.hpp"

#include "Platform/Input/Events.hpp"
#include "Platform/Input/Keyboard.hpp"
#include "Platform/Dispatch/VirtualDispatcher.hpp"
#include "Vorlane/Input/InputInjector.hpp"
#include "Vorlane/Input/KeyboardLayout.hpp"

#include <gtest/gtest.h>

#include "Ostrel/Text/Text.hpp"

// After the test framework: the X headers define macros such as None.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include "Platform/Display/DisplayX11.hpp"
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <poll.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

using ostrel::InputEvent;
using ostrel::InputPacket;
using ostrel::Modifiers;
using ostrel::PointerButton;
using ostrel::PointerPhase;

constexpr int screenWidth = 1024;
constexpr int screenHeight = 768;

// One X event as the window saw it; for key presses, the text the key typed
// under the keymap of the moment.
struct Seen {
    int type = 0;
    unsigned int detail = 0;  // key code or button
    unsigned int state = 0;
    int x = 0;
    int y = 0;
    std::string text;
};

std::string utf8(char32_t c) { return ostrel::Text::utf8(std::u32string(1, c)); }

// A full-screen window with the keyboard focus that records what reaches it.
class RecordingWindow {
public:
    explicit RecordingWindow(const std::string& name) {
        display_ = XOpenDisplay(name.c_str());
        if (!display_) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, screenWidth, screenHeight, 0, 0, 0);
        XSelectInput(display_, window_,
                     KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);
        XMapWindow(display_, window_);
        collect([](const std::vector<Seen>& seen) { return !seen.empty() && seen.back().type == MapNotify; },
                true);
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        XSync(display_, False);
    }
    ~RecordingWindow() {
        if (display_) XCloseDisplay(display_);
    }
    bool isOpen() const { return display_ != nullptr; }

    // Reads events until `done` says so or 5 s have passed.
    std::vector<Seen> collect(const std::function<bool(const std::vector<Seen>&)>& done, bool withMaps = false) {
        std::vector<Seen> seen;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done(seen) && std::chrono::steady_clock::now() < deadline) {
            if (XPending(display_) == 0) {
                pollfd p{ConnectionNumber(display_), POLLIN, 0};
                poll(&p, 1, 50);
                continue;
            }
            XEvent event;
            XNextEvent(display_, &event);
            Seen s;
            s.type = event.type;
            if (event.type == KeyPress || event.type == KeyRelease) {
                s.detail = event.xkey.keycode;
                s.state = event.xkey.state;
                if (event.type == KeyPress) s.text = textOf(event.xkey);
            } else if (event.type == ButtonPress || event.type == ButtonRelease) {
                s.detail = event.xbutton.button;
                s.state = event.xbutton.state;
                s.x = event.xbutton.x;
                s.y = event.xbutton.y;
            } else if (!(withMaps && event.type == MapNotify)) {
                continue;
            }
            seen.push_back(s);
        }
        return seen;
    }

    std::vector<Seen> collectCount(std::size_t count) {
        return collect([count](const std::vector<Seen>& seen) { return seen.size() >= count; });
    }

private:
    std::string textOf(const XKeyEvent& key) {
        int perCode = 0;
        KeySym* syms = XGetKeyboardMapping(display_, static_cast<KeyCode>(key.keycode), 1, &perCode);
        if (!syms) return {};
        KeySym sym = syms[0];
        if ((key.state & ShiftMask) && perCode > 1 && syms[1] != NoSymbol) sym = syms[1];
        XFree(syms);
        char32_t c = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(sym));
        return c == 0 ? std::string() : utf8(c);
    }

    Display* display_ = nullptr;
    Window window_ = 0;
};

class XTestBackend : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(xvfb.display().empty()) << xvfb.error();
        window = std::make_unique<RecordingWindow>(xvfb.display());
        ASSERT_TRUE(window->isOpen());
        auto opened = platform::XTestEventSink::open(xvfb.display(), [this](std::string_view line) {
            logged.emplace_back(line);
        });
        ASSERT_NE(opened, nullptr);
        sink = std::move(opened);
        auto keyboard = platform::X11KeyboardSource::open(xvfb.display());
        ASSERT_NE(keyboard, nullptr);
        layout = std::move(keyboard);
        platform::Rect bounds = sink->rootBounds();
        injector = vorlane::InputInjector::make([bounds] { return bounds; }, sink, layout, dispatcher.main(), clock);
    }

    void send(InputEvent event) { injector->handle(InputPacket(++sequence, std::move(event))); }

    std::string mouseLocation() {
        std::string command = "DISPLAY=" + xvfb.display() + " xdotool getmouselocation 2>&1";
        std::FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) return {};
        char buffer[256] = {};
        std::string out = std::fgets(buffer, sizeof buffer, pipe) ? buffer : "";
        pclose(pipe);
        return out.substr(0, out.find(" screen:"));
    }

    tessary_test::XvfbServer xvfb{screenWidth, screenHeight};
    std::unique_ptr<RecordingWindow> window;
    std::vector<std::string> logged;
    std::shared_ptr<platform::XTestEventSink> sink;
    std::shared_ptr<platform::KeyboardSource> layout;
    platform::ManualClock clock;
    platform::VirtualDispatcher dispatcher{clock};
    std::shared_ptr<vorlane::InputInjector> injector;
    std::uint32_t sequence = 0;
};

TEST_F(XTestBackend, PointerMovesLandWhereTheFractionsSay) {
    struct Case {
        float x, y;
        const char* location;
    };
    const Case cases[] = {{0.25f, 0.5f, "x:256 y:384"}, {0, 0, "x:0 y:0"}, {0.999f, 0.999f, "x:1023 y:767"}};
    for (const auto& c : cases) {
        send(InputEvent::Pointer{PointerPhase::move, PointerButton::left, c.x, c.y});
        EXPECT_EQ(mouseLocation(), c.location);
    }
    send(InputEvent::PointerDelta{-23, 7});
    EXPECT_EQ(mouseLocation(), "x:1000 y:767") << "relative moves start where the pointer is and stay on screen";
}

TEST_F(XTestBackend, ClicksAndScrollsReachTheWindow) {
    send(InputEvent::Pointer{PointerPhase::down, PointerButton::left, 0.5f, 0.25f});
    send(InputEvent::Pointer{PointerPhase::up, PointerButton::left, 0.5f, 0.25f});
    send(InputEvent::Button{true, PointerButton::right});
    send(InputEvent::Button{false, PointerButton::right});
    send(InputEvent::Scroll{0, 40});   // two steps up
    send(InputEvent::Scroll{-20, 0});  // one step right
    auto seen = window->collectCount(10);
    ASSERT_EQ(seen.size(), 10u);
    EXPECT_EQ(seen[0].type, ButtonPress);
    EXPECT_EQ(seen[0].detail, 1u);
    EXPECT_EQ(seen[0].x, 512);
    EXPECT_EQ(seen[0].y, 192);
    EXPECT_EQ(seen[1].type, ButtonRelease);
    EXPECT_EQ(seen[2].detail, 3u);
    EXPECT_EQ(seen[2].x, 512) << "a button event presses where the pointer is";
    std::vector<unsigned int> wheel;
    for (std::size_t i = 4; i < seen.size(); ++i) {
        if (seen[i].type == ButtonPress) wheel.push_back(seen[i].detail);
    }
    EXPECT_EQ(wheel, (std::vector<unsigned int>{4, 4, 7}));
}

TEST_F(XTestBackend, KeysAndShortcutsReachTheWindow) {
    send(InputEvent::RawKey{0, true});
    send(InputEvent::RawKey{0, false});
    send(InputEvent::Shortcut{"c", Modifiers(Modifiers::control)});
    send(InputEvent::Key{ostrel::SpecialKey::returnKey, Modifiers()});
    auto seen = window->collectCount(8);
    ASSERT_EQ(seen.size(), 8u);
    EXPECT_EQ(seen[0].text, "a");
    EXPECT_EQ(seen[1].type, KeyRelease);
    EXPECT_EQ(seen[2].detail, 37u) << "control goes down first";
    EXPECT_EQ(seen[3].text, "c");
    EXPECT_TRUE(seen[3].state & ControlMask);
    EXPECT_EQ(seen[5].type, KeyRelease);
    EXPECT_EQ(seen[5].detail, 37u);
    EXPECT_EQ(seen[6].detail, 36u);  // return
}

TEST_F(XTestBackend, TextWithNonAsciiCharactersArrivesWhole) {
    const std::string text = "Gr\xC3\xBC\xC3\x9F" "e, caf\xC3\xA9! \xE2\x82\xAC" "5 \xE2\x9C\x93";  // Grüße, café! €5 ✓
    send(InputEvent::Text{text});
    std::string typed;
    window->collect([&](const std::vector<Seen>& seen) {
        typed.clear();
        for (const auto& s : seen) typed += s.text;
        return typed.size() >= text.size();
    });
    EXPECT_EQ(typed, text);
}

TEST_F(XTestBackend, ShortcutWithAShiftedCharacterTypesIt) {
    send(InputEvent::Shortcut{"?", Modifiers()});
    std::string typed;
    window->collect([&](const std::vector<Seen>& seen) {
        typed.clear();
        for (const auto& s : seen) typed += s.text;
        return !typed.empty() && seen.size() >= 4;
    });
    EXPECT_EQ(typed, "?");
}

TEST_F(XTestBackend, ReleaseAllLeavesNothingHeld) {
    send(InputEvent::Pointer{PointerPhase::down, PointerButton::left, 0.5f, 0.5f});
    send(InputEvent::RawKey{56, true});
    EXPECT_TRUE(sink->isButtonDown(0));
    EXPECT_EQ(sink->modifierFlags(), 0x20000u);
    injector->releaseAll();
    dispatcher.runUntilIdle();
    EXPECT_FALSE(sink->isButtonDown(0));
    EXPECT_EQ(sink->modifierFlags(), 0u);
}

TEST_F(XTestBackend, GesturesAndPenPressureAreDroppedWithOneLineEach) {
    for (int i = 0; i < 3; ++i) {
        send(InputEvent::Magnify{0.1f, ostrel::GesturePhase::began});
        send(InputEvent::SmartZoom{});
        send(InputEvent::Pen{PointerPhase::down, 0.1f, 0.1f, 0.5f});
        send(InputEvent::Pen{PointerPhase::up, 0.1f, 0.1f, 0.5f});
    }
    const std::vector<std::string> expected = {
        "input: gestures cannot be posted on this display; dropped",
        "input: pen pressure cannot be posted on this display; pen input goes without it",
    };
    EXPECT_EQ(logged, expected);
    auto seen = window->collectCount(6);
    EXPECT_EQ(seen.size(), 6u) << "the pen still presses and releases";
}

TEST_F(XTestBackend, LiveLayoutComesFromTheServer) {
    EXPECT_EQ(vorlane::KeyboardLayout::keyCode("a", *layout), std::optional<std::uint16_t>(0));
    auto labels = vorlane::KeyboardLayout::labels(*layout);
    ASSERT_EQ(labels.size(), 48u);
    EXPECT_EQ(labels.front(), (ostrel::KeyLabel{50, "`", "~"}));
}

}  // namespace

namespace {

// Our virtual displays let in only clients with their cookie; the injector must
// present it, and without it must fail rather than post elsewhere.
TEST(XTestBackendAuthority, ACookieProtectedDisplayNeedsItsCookie) {
    char folder[] = "/tmp/tessary-auth-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string authFile = std::string(folder) + "/cookie";
    ASSERT_TRUE(platform::x11::writeAuthority(authFile));
    {
        tessary_test::XvfbServer xvfb{640, 480, authFile};
        ASSERT_FALSE(xvfb.display().empty()) << xvfb.error();
        EXPECT_EQ(platform::XTestEventSink::open(xvfb.display(), [](std::string_view) {}), nullptr);
        EXPECT_EQ(platform::X11KeyboardSource::open(xvfb.display()), nullptr);
        EXPECT_NE(platform::XTestEventSink::open(xvfb.display(), [](std::string_view) {}, authFile), nullptr);
        EXPECT_NE(platform::X11KeyboardSource::open(xvfb.display(), authFile), nullptr);
    }
    std::remove(authFile.c_str());
    rmdir(folder);
}

}  // namespace
