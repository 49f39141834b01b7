/*
 * Posts input events to an X server through XTest and reads pointer, button and modifier state
 * back from that server. The public methods take the lock and hand over to Impl, which turns each
 * event into fake motion, button or key requests; a flush then sends them. Typed text looks for a
 * key in the server's current keymap and falls back to spare key codes remapped on demand. Those
 * remappings change the keymap for the whole server, so they are undone when the sink goes away.
 */
#include "Platform/Input/Events.hpp"

#include "Platform/Display/DisplayX11.hpp"
#include "Platform/Input/KeyboardKeyCodes.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <cmath>
#include <cstdlib>
#include <mutex>

namespace platform {

namespace {

// How many pixels of scrolling one wheel step stands for: XTest carries only
// wheel buttons, so pixel amounts are turned into steps, remainders carried.
constexpr double pixelsPerWheelStep = 20.0;

// Spare key codes kept for typing characters no key of the keymap types; more
// than one, so that a few different characters in a row each keep their key
// while the receiving application reads them.
constexpr std::size_t maxSpareKeys = 8;

// X numbers the buttons 1 left, 2 middle, 3 right, so right and middle trade places compared with
// the event's numbering.
unsigned int xButton(std::uint32_t button) {
    switch (button) {
        case 1:
            return 3;
        case 2:
            return 2;
        default:
            return 1;
    }
}

// Line breaks and tabs become the Return and Tab keys, since applications expect those keys rather
// than control characters.
KeySym keysymForCharacter(char32_t c) {
    if (c == U'\n' || c == U'\r') return XK_Return;
    if (c == U'\t') return XK_Tab;
    return xkb_utf32_to_keysym(c);
}

}  // namespace

// None of these methods takes the lock; the sink's public methods hold it around each call, and a
// new caller must do the same.
struct XTestEventSink::Impl {
    Display* display = nullptr;
    Window root = 0;
    EventLog log;
    std::mutex lock;
    bool loggedGestures = false;
    bool loggedPressure = false;
    bool loggedNoSpareKey = false;
    // Fractions of a wheel step not yet sent, one for each wheel, always smaller than one step in
    // size.
    double scrollCarry1 = 0;
    double scrollCarry2 = 0;
    int minKeyCode = 8;
    int maxKeyCode = 255;
    std::vector<KeyCode> spareKeys;
    std::vector<KeySym> spareMapping;  // what each spare key types now (NoSymbol: nothing)
    // Counts up without being reset; taken modulo the number of spare keys, it picks the next one
    // to remap.
    std::size_t nextSpare = 0;

    // Also runs when opening fails halfway, so it copes with a missing display and with no spare
    // keys. Only spare keys that were really remapped are cleared.
    ~Impl() {
        if (!display) return;
        for (std::size_t i = 0; i < spareKeys.size(); ++i) {
            if (spareMapping[i] == NoSymbol) continue;
            KeySym none[2] = {NoSymbol, NoSymbol};
            XChangeKeyboardMapping(display, spareKeys[i], 2, none, 1);
        }
        // Waits until the server has handled the restored mappings before the connection is
        // closed.
        XSync(display, False);
        x11::close(display);
    }

    void logOnce(bool& done, std::string_view text) {
        if (done) return;
        done = true;
        if (log) log(text);
    }

    // Collects key codes that have no symbol on any level, so remapping them takes no character
    // away from the user's layout.
    void findSpareKeys() {
        XDisplayKeycodes(display, &minKeyCode, &maxKeyCode);
        int perCode = 0;
        int count = maxKeyCode - minKeyCode + 1;
        KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(minKeyCode), count, &perCode);
        if (!map) return;
        // Searched from the top, where keymaps leave the most codes unused.
        for (int code = maxKeyCode; code >= minKeyCode && spareKeys.size() < maxSpareKeys; --code) {
            bool empty = true;
            for (int level = 0; level < perCode; ++level) {
                // The map is one flat array with perCode entries for each key code: with
                // minKeyCode 8 and perCode 7, code 10 starts at index 14.
                if (map[(code - minKeyCode) * perCode + level] != NoSymbol) empty = false;
            }
            if (empty) spareKeys.push_back(static_cast<KeyCode>(code));
        }
        XFree(map);
        // Keeps both lists the same length, as they are read by a shared index.
        spareMapping.assign(spareKeys.size(), NoSymbol);
    }

    struct PointerState {
        bool onScreen = false;
        int x = 0;
        int y = 0;
        unsigned int mask = 0;  // buttons and modifiers held
    };

    // Asks the server and waits for its answer, so the state includes local input as well as what
    // was posted here. The call reports failure when the pointer is on another screen than this
    // root.
    PointerState queryPointer() {
        PointerState state;
        Window rootReturn = 0;
        Window child = 0;
        int winX = 0;
        int winY = 0;
        state.onScreen =
            XQueryPointer(display, root, &rootReturn, &child, &state.x, &state.y, &winX, &winY, &state.mask) != 0;
        return state;
    }

    unsigned int modifierMask() { return queryPointer().mask; }

    void tap(KeyCode code) {
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
    }

    // The key code of a spare key that now types `keysym`; nothing without spares.
    std::optional<KeyCode> spareKeyFor(KeySym keysym) {
        for (std::size_t i = 0; i < spareKeys.size(); ++i) {
            // A character already on a spare key needs no remapping, which spares applications
            // another keymap change.
            if (spareMapping[i] == keysym) return spareKeys[i];
        }
        if (spareKeys.empty()) return std::nullopt;
        // Takes the spare keys in turn, so the one replaced is the one remapped longest ago: with
        // eight spares, the ninth different character reuses the first key.
        std::size_t index = nextSpare++ % spareKeys.size();
        KeySym both[2] = {keysym, keysym};
        XChangeKeyboardMapping(display, spareKeys[index], 2, both, 1);
        // The server must have handled the new mapping before the key is tapped.
        XSync(display, False);
        spareMapping[index] = keysym;
        return spareKeys[index];
    }

    void typeCharacter(char32_t character) {
        KeySym keysym = keysymForCharacter(character);
        if (keysym == NoSymbol) return;
        int perCode = 0;
        int count = maxKeyCode - minKeyCode + 1;
        // The keymap is fetched anew for each character, so a layout change is noticed. It also
        // contains earlier spare mappings, so a remapped character can be found here like one on
        // an ordinary key.
        KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(minKeyCode), count, &perCode);
        std::optional<KeyCode> found;
        int level = 0;
        if (map) {
            for (int code = minKeyCode; code <= maxKeyCode && !found; ++code) {
                // Only the first two levels are searched, plain and shifted, because Shift is the
                // only modifier this method presses itself.
                for (int l = 0; l < std::min(perCode, 2); ++l) {
                    if (map[(code - minKeyCode) * perCode + l] == keysym) {
                        found = static_cast<KeyCode>(code);
                        level = l;
                        break;
                    }
                }
            }
            XFree(map);
        }
        bool shiftHeld = (modifierMask() & ShiftMask) != 0;
        // The character needs Shift and nobody holds it, as for an exclamation mark on the US
        // layout: Shift is pressed just around the tap. If the keymap has no left Shift key,
        // control falls through to the spare key.
        if (found && level == 1 && !shiftHeld) {
            KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
            if (shift != 0) {
                XTestFakeKeyEvent(display, shift, True, CurrentTime);
                tap(*found);
                XTestFakeKeyEvent(display, shift, False, CurrentTime);
                return;
            }
        } else if (found && (level == 1) == shiftHeld) {
            // The held Shift state already matches the level, so a bare tap types the right
            // character.
            tap(*found);
            return;
        }
        // No key types it in the present shift state: a spare key that types it
        // on both levels does.
        if (auto spare = spareKeyFor(keysym)) {
            // This also covers a lowercase letter while Shift is held: releasing the user's Shift
            // key is avoided, since the spare key gives the same symbol either way.
            tap(*spare);
        } else {
            logOnce(loggedNoSpareKey, "input: no spare key code on this display; characters without a key are dropped");
        }
    }

    void post(const MouseEvent& event) {
        if (event.pressure) {
            logOnce(loggedPressure, "input: pen pressure cannot be posted on this display; pen input goes without it");
        }
        // The pointer moves before any button change, so the click lands at the event's position.
        // Screen -1 means the screen the pointer is on.
        XTestFakeMotionEvent(display, -1, static_cast<int>(std::lround(event.position.x)),
                             static_cast<int>(std::lround(event.position.y)), CurrentTime);
        switch (event.type) {
            case mouse_type::leftDown:
            case mouse_type::rightDown:
            case mouse_type::otherDown:
                XTestFakeButtonEvent(display, xButton(event.button), True, CurrentTime);
                break;
            case mouse_type::leftUp:
            case mouse_type::rightUp:
            case mouse_type::otherUp:
                XTestFakeButtonEvent(display, xButton(event.button), False, CurrentTime);
                break;
            default:
                break;
        }
    }

    // Adds the pixels to the carry, sends the whole steps as button clicks and keeps the rest.
    // With 20 pixels to a step, 50 pixels give 2.5: two clicks, and 0.5 is carried. Truncating
    // toward zero treats both directions alike, so -30 gives one click the other way and leaves
    // -0.5.
    void wheel(double& carry, std::int32_t pixels, unsigned int positiveButton, unsigned int negativeButton) {
        carry += pixels / pixelsPerWheelStep;
        long steps = std::lround(std::trunc(carry));
        carry -= static_cast<double>(steps);
        unsigned int button = steps > 0 ? positiveButton : negativeButton;
        for (long i = 0; i < std::labs(steps); ++i) {
            XTestFakeButtonEvent(display, button, True, CurrentTime);
            XTestFakeButtonEvent(display, button, False, CurrentTime);
        }
    }

    void post(const ScrollEvent& event) {
        // By X convention, buttons 4 and 5 scroll up and down, 6 and 7 left and right.
        wheel(scrollCarry1, event.wheel1, 4, 5);
        wheel(scrollCarry2, event.wheel2, 6, 7);
    }

    void post(const KeyEvent& event) {
        if (!event.text.empty()) {
            // The press types the text; its release has nothing left to do.
            if (event.isDown) {
                for (char32_t c : codepoints(event.text)) typeCharacter(c);
            }
            return;
        }
        // Keys without an X counterpart are dropped. The event's flags are not sent; a modifier
        // takes effect through its own key event.
        auto code = xKeyCodeForMacKey(event.keyCode);
        if (!code) return;
        XTestFakeKeyEvent(display, *code, event.isDown ? True : False, CurrentTime);
    }

    void post(const GestureEvent&) {
        logOnce(loggedGestures, "input: gestures cannot be posted on this display; dropped");
    }
};

XTestEventSink::XTestEventSink(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
XTestEventSink::~XTestEventSink() = default;

std::unique_ptr<XTestEventSink> XTestEventSink::open(const std::string& displayName, EventLog log,
                                                     const std::string& authFile) {
    auto impl = std::make_unique<Impl>();
    impl->display = x11::open(displayName, authFile);
    if (!impl->display) return nullptr;
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    // Returning early destroys impl, whose destructor closes the display.
    if (!XTestQueryExtension(impl->display, &eventBase, &errorBase, &major, &minor)) return nullptr;
    // Our events must get through while another client grabs the server.
    XTestGrabControl(impl->display, True);
    impl->root = DefaultRootWindow(impl->display);
    impl->log = std::move(log);
    // Needs the open display, and runs before anyone else can reach the sink, so no lock is taken.
    impl->findSpareKeys();
    return std::unique_ptr<XTestEventSink>(new XTestEventSink(std::move(impl)));
}

void XTestEventSink::post(const InputEventRecord& event, EventTap) {
    std::lock_guard guard(impl_->lock);
    std::visit([this](const auto& e) { impl_->post(e); }, event);
    // Xlib buffers requests; without the flush, an event could wait until some later call.
    XFlush(impl_->display);
}

std::optional<Point> XTestEventSink::pointerLocation() {
    std::lock_guard guard(impl_->lock);
    auto state = impl_->queryPointer();
    if (!state.onScreen) return std::nullopt;
    return Point{static_cast<double>(state.x), static_cast<double>(state.y)};
}

// The mask uses X numbering: right is Button3Mask and middle is Button2Mask, matching xButton.
bool XTestEventSink::isButtonDown(std::uint32_t button) {
    std::lock_guard guard(impl_->lock);
    unsigned int mask = impl_->modifierMask();
    switch (button) {
        case 0:
            return (mask & Button1Mask) != 0;
        case 1:
            return (mask & Button3Mask) != 0;
        case 2:
            return (mask & Button2Mask) != 0;
        default:
            return false;
    }
}

// Mod1 and Mod4 are read as option and command, following the usual keymaps where they carry Alt
// and Super.
std::uint64_t XTestEventSink::modifierFlags() {
    std::lock_guard guard(impl_->lock);
    unsigned int mask = impl_->modifierMask();
    std::uint64_t flags = 0;
    if (mask & ShiftMask) flags |= event_flag::shift;
    if (mask & ControlMask) flags |= event_flag::control;
    if (mask & Mod1Mask) flags |= event_flag::option;
    if (mask & Mod4Mask) flags |= event_flag::command;
    return flags;
}

Rect XTestEventSink::rootBounds() {
    std::lock_guard guard(impl_->lock);
    int screen = DefaultScreen(impl_->display);
    return Rect{0, 0, static_cast<double>(DisplayWidth(impl_->display, screen)),
                static_cast<double>(DisplayHeight(impl_->display, screen))};
}

}  // namespace platform
