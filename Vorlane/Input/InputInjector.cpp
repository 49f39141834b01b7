#include "Vorlane/Input/InputInjector.hpp"

#include "Ostrel/Text/Text.hpp"
#include "Vorlane/Input/KeyboardLayout.hpp"
#include "Vorlane/Server/Log.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorlane {

namespace {

using ostrel::GesturePhase;
using ostrel::InputEvent;
using ostrel::PointerButton;
using ostrel::PointerPhase;
using platform::EventTap;
using platform::GestureEvent;
using platform::KeyEvent;
using platform::MouseEvent;
using platform::Point;
namespace flag = platform::event_flag;

constexpr double clickDistance = 6.0;
constexpr double clickInterval = 0.4;
constexpr std::int64_t maxClickCount = 3;
constexpr double maxScroll = 2000.0;
constexpr std::uint64_t navigationFlags = flag::numericPad | flag::function;

struct SpecialKeyCode {
    std::uint16_t code;
    bool navigation;
};

SpecialKeyCode specialKeyCode(ostrel::SpecialKey key) {
    using ostrel::SpecialKey;
    switch (key) {
        case SpecialKey::returnKey:
            return {36, false};
        case SpecialKey::deleteKey:
            return {51, false};
        case SpecialKey::escape:
            return {53, false};
        case SpecialKey::tab:
            return {48, false};
        case SpecialKey::left:
            return {123, true};
        case SpecialKey::right:
            return {124, true};
        case SpecialKey::up:
            return {126, true};
        case SpecialKey::down:
            return {125, true};
        case SpecialKey::forwardDelete:
            return {117, true};
        case SpecialKey::home:
            return {115, true};
        case SpecialKey::end:
            return {119, true};
        case SpecialKey::pageUp:
            return {116, true};
        case SpecialKey::pageDown:
            return {121, true};
        case SpecialKey::space:
            return {49, false};
    }
    return {49, false};
}

std::uint32_t buttonNumber(PointerButton button) { return static_cast<std::uint32_t>(button); }

std::uint32_t pressType(PointerButton b) {
    namespace type = platform::mouse_type;
    return b == PointerButton::left ? type::leftDown : b == PointerButton::right ? type::rightDown : type::otherDown;
}
std::uint32_t releaseType(PointerButton b) {
    namespace type = platform::mouse_type;
    return b == PointerButton::left ? type::leftUp : b == PointerButton::right ? type::rightUp : type::otherUp;
}
std::uint32_t dragType(PointerButton b) {
    namespace type = platform::mouse_type;
    return b == PointerButton::left ? type::leftDragged : b == PointerButton::right ? type::rightDragged : type::otherDragged;
}

std::uint64_t flagsOf(ostrel::Modifiers modifiers) {
    std::uint64_t flags = 0;
    if (modifiers.contains(ostrel::Modifiers::command)) flags |= flag::command;
    if (modifiers.contains(ostrel::Modifiers::option)) flags |= flag::option;
    if (modifiers.contains(ostrel::Modifiers::control)) flags |= flag::control;
    if (modifiers.contains(ostrel::Modifiers::shift)) flags |= flag::shift;
    return flags;
}

template <std::size_t N>
bool contains(const std::array<std::uint16_t, N>& keys, std::uint16_t key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

std::uint64_t modifierFlagOf(std::uint16_t key) { return platform::modifierFlagOfKey(key); }

bool isModifierKey(std::uint16_t key) { return modifierFlagOf(key) != 0; }

// UTF-16 units of valid UTF-8 text.
std::u16string utf16(std::string_view utf8) {
    std::u16string out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        auto byte = static_cast<unsigned char>(utf8[i]);
        char32_t cp = 0;
        std::size_t length = 1;
        if (byte < 0x80) {
            cp = byte;
        } else if ((byte & 0xE0) == 0xC0) {
            cp = byte & 0x1F;
            length = 2;
        } else if ((byte & 0xF0) == 0xE0) {
            cp = byte & 0x0F;
            length = 3;
        } else {
            cp = byte & 0x07;
            length = 4;
        }
        if (i + length > utf8.size()) break;
        for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += length;
    }
    return out;
}

}  // namespace

InputInjector::InputInjector(DisplayFrame displayFrame, std::shared_ptr<platform::EventSink> sink,
                             std::shared_ptr<platform::KeyboardSource> keyboard, platform::Executor& main,
                             const platform::Clock& clock)
    : displayFrame_(std::move(displayFrame)),
      sink_(std::move(sink)),
      keyboard_(std::move(keyboard)),
      main_(main),
      clock_(clock),
      lastClickTime_(-std::numeric_limits<double>::infinity()) {}

std::shared_ptr<InputInjector> InputInjector::make(DisplayFrame displayFrame,
                                                   std::shared_ptr<platform::EventSink> sink,
                                                   std::shared_ptr<platform::KeyboardSource> keyboard,
                                                   platform::Executor& main, const platform::Clock& clock) {
    return std::shared_ptr<InputInjector>(
        new InputInjector(std::move(displayFrame), std::move(sink), std::move(keyboard), main, clock));
}

std::shared_ptr<InputInjector> InputInjector::onXDisplay(const std::string& displayName, DisplayFrame displayFrame,
                                                         platform::Executor& main, const platform::Clock& clock,
                                                         const std::string& authFile,
                                                         ArrangedEventSink::Where placement) {
    std::shared_ptr<platform::EventSink> sink = platform::XTestEventSink::open(
        displayName, [](std::string_view line) { vorlane::log(line); }, authFile);
    std::shared_ptr<platform::KeyboardSource> keyboard = platform::X11KeyboardSource::open(displayName, authFile);
    if (!sink || !keyboard) return nullptr;
    if (placement) sink = std::make_shared<ArrangedEventSink>(std::move(sink), std::move(placement));
    return make(std::move(displayFrame), std::move(sink), std::move(keyboard), main, clock);
}

void InputInjector::setRemap(Remap remap) {
    std::lock_guard guard(remapLock_);
    remap_ = std::move(remap);
}

std::optional<Point> InputInjector::sharedClick() const {
    std::lock_guard guard(clickLock_);
    return sharedClick_;
}

void InputInjector::onMain(void (InputInjector::*work)()) {
    if (main_.isCurrent()) {
        (this->*work)();
        return;
    }
    main_.post([self = shared_from_this(), work] { ((*self).*work)(); });
}

void InputInjector::releaseAll() { onMain(&InputInjector::releaseAllNow); }

void InputInjector::resetSequence() { onMain(&InputInjector::resetSequenceNow); }

void InputInjector::post(const platform::InputEventRecord& event, EventTap tap) { sink_->post(event, tap); }

Point InputInjector::currentLocation() { return sink_->pointerLocation().value_or(lastPosition_); }

std::optional<Point> InputInjector::absolutePosition(float x, float y) {
    auto frame = displayFrame_ ? displayFrame_() : std::nullopt;
    if (!frame || frame->width <= 0 || frame->height <= 0) return std::nullopt;
    Point position{frame->width * x, frame->height * y};
    {
        std::lock_guard guard(remapLock_);
        if (remap_) position = remap_(position);
    }
    return Point{position.x + frame->minX(), position.y + frame->minY()};
}

void InputInjector::handle(const ostrel::InputPacket& packet) {
    if (packet.sequence <= lastSequence_) return;
    lastSequence_ = packet.sequence;

    const InputEvent& event = packet.event;
    if (auto e = event.as<InputEvent::Pointer>()) {
        if (auto position = absolutePosition(e->x, e->y)) pointer(e->phase, e->button, *position, std::nullopt);
    } else if (auto e = event.as<InputEvent::Pen>()) {
        if (auto position = absolutePosition(e->x, e->y)) {
            double pressure = e->phase == PointerPhase::up ? 0.0 : e->pressure;
            pointer(e->phase, PointerButton::left, *position, pressure);
        }
    } else if (auto e = event.as<InputEvent::Scroll>()) {
        scroll(e->dx, e->dy);
    } else if (auto e = event.as<InputEvent::PointerDelta>()) {
        movePointer(e->dx, e->dy);
    } else if (auto e = event.as<InputEvent::Text>()) {
        type(e->text);
    } else if (auto e = event.as<InputEvent::RawKey>()) {
        rawKey(e->keyCode, e->isDown);
    } else if (auto e = event.as<InputEvent::Key>()) {
        auto [code, navigation] = specialKeyCode(e->key);
        postKey(code, flagsOf(e->modifiers) | (navigation ? navigationFlags : 0));
    } else if (auto e = event.as<InputEvent::Button>()) {
        pointer(e->isDown ? PointerPhase::down : PointerPhase::up, e->button, currentLocation(), std::nullopt);
    } else if (auto e = event.as<InputEvent::Shortcut>()) {
        shortcut(e->character, e->modifiers);
    } else if (auto e = event.as<InputEvent::Magnify>()) {
        gesture(platform::gesture_type::magnify, e->amount, e->phase);
    } else if (auto e = event.as<InputEvent::Rotate>()) {
        gesture(platform::gesture_type::rotate, e->degrees, e->phase);
    } else if (event.as<InputEvent::SmartZoom>()) {
        post(GestureEvent{platform::gesture_type::smartZoom, std::nullopt, std::nullopt}, EventTap::session);
    }
}

void InputInjector::pointer(PointerPhase phase, PointerButton button, Point position,
                            std::optional<double> pressure) {
    lastPosition_ = position;
    std::uint32_t type = 0;
    switch (phase) {
        case PointerPhase::move:
            post(MouseEvent{platform::mouse_type::moved, position, 0, 1, std::nullopt});
            return;
        case PointerPhase::drag:
            if (!heldButtons_.contains(button)) return;
            type = dragType(button);
            break;
        case PointerPhase::up:
            heldButtons_.erase(button);
            type = releaseType(button);
            break;
        case PointerPhase::down: {
            double now = clock_.uptimeNow();
            bool near = std::abs(position.x - lastClickPosition_.x) < clickDistance &&
                        std::abs(position.y - lastClickPosition_.y) < clickDistance;
            clickCount_ = near && now - lastClickTime_ < clickInterval ? std::min(clickCount_ + 1, maxClickCount) : 1;
            lastClickTime_ = now;
            lastClickPosition_ = position;
            {
                std::lock_guard guard(clickLock_);
                sharedClick_ = position;
            }
            heldButtons_.insert(button);
            type = pressType(button);
            break;
        }
    }
    post(MouseEvent{type, position, buttonNumber(button), clickCount_, pressure});
}

void InputInjector::scroll(double dx, double dy) {
    // Amounts below half a pixel are kept and added to the next scroll, so slow
    // trackpad scrolling moves instead of being rounded away.
    auto step = [](double& carry, double amount) {
        double total = carry + amount;
        double whole = std::round(total);
        carry = total - whole;
        return static_cast<std::int32_t>(std::clamp(whole, -maxScroll, maxScroll));
    };
    std::int32_t x = step(scrollCarryX_, dx);
    std::int32_t y = step(scrollCarryY_, dy);
    if (x == 0 && y == 0) return;
    post(platform::ScrollEvent{y, x});
}

void InputInjector::type(std::string_view text) {
    std::string rest(text);
    while (!rest.empty()) {
        std::string character = ostrel::Text::firstCharacter(rest);
        if (character.empty()) break;
        rest.erase(0, character.size());
        std::u16string units = utf16(character);
        post(KeyEvent{0, true, 0, false, units});
        post(KeyEvent{0, false, 0, false, units});
    }
}

void InputInjector::movePointer(double dx, double dy) {
    Point position = currentLocation();
    position.x += dx;
    position.y += dy;
    auto frame = displayFrame_ ? displayFrame_() : std::nullopt;
    if (frame && frame->width > 1 && frame->height > 1) {
        position.x = std::clamp(position.x, frame->minX(), frame->maxX() - 1);
        position.y = std::clamp(position.y, frame->minY(), frame->maxY() - 1);
    }
    lastPosition_ = position;
    if (heldButtons_.contains(PointerButton::left)) {
        post(MouseEvent{dragType(PointerButton::left), position, 0, clickCount_, std::nullopt});
    } else if (!heldButtons_.empty()) {
        PointerButton button = *heldButtons_.begin();
        post(MouseEvent{dragType(button), position, buttonNumber(button), clickCount_, std::nullopt});
    } else {
        post(MouseEvent{platform::mouse_type::moved, position, 0, 1, std::nullopt});
    }
}

void InputInjector::rawKey(std::uint16_t keyCode, bool isDown) {
    bool repeat = false;
    if (isDown) {
        repeat = heldKeys_.contains(keyCode);
        heldKeys_.insert(keyCode);
    } else {
        if (!heldKeys_.contains(keyCode)) return;
        heldKeys_.erase(keyCode);
    }
    std::uint64_t flags = 0;
    for (auto key : heldKeys_) flags |= modifierFlagOf(key);
    if (contains(functionKeys, keyCode)) flags |= flag::function;
    if (contains(navigationKeys, keyCode)) flags |= navigationFlags;
    post(KeyEvent{keyCode, isDown, flags, repeat, {}});
}

void InputInjector::postKey(std::uint16_t keyCode, std::uint64_t flags) {
    struct Modifier {
        std::uint16_t key;
        std::uint64_t flag;
    };
    static constexpr std::array<Modifier, 4> order = {
        {{59, flag::control}, {58, flag::option}, {56, flag::shift}, {55, flag::command}}};
    std::uint64_t accumulated = 0;
    for (const auto& m : order) {
        if (!(flags & m.flag)) continue;
        accumulated |= m.flag;
        post(KeyEvent{m.key, true, accumulated, false, {}});
    }
    post(KeyEvent{keyCode, true, flags, false, {}});
    post(KeyEvent{keyCode, false, flags, false, {}});
    for (auto m = order.rbegin(); m != order.rend(); ++m) {
        if (!(flags & m->flag)) continue;
        accumulated &= ~m->flag;
        post(KeyEvent{m->key, false, accumulated, false, {}});
    }
}

void InputInjector::shortcut(const std::string& character, ostrel::Modifiers modifiers) {
    std::uint64_t flags = flagsOf(modifiers);
    if (keyboard_) {
        if (auto code = KeyboardLayout::keyCode(character, *keyboard_)) {
            postKey(*code, flags);
            return;
        }
        // A character only the shifted state types needs shift to reach it.
        if (auto code = KeyboardLayout::shiftedKeyCode(character, *keyboard_)) {
            postKey(*code, flags | flag::shift);
            return;
        }
    }
    // Without a key, a command, control or option shortcut cannot be posted;
    // typing its bare character into the document instead would be wrong.
    constexpr std::uint8_t commanding = ostrel::Modifiers::command | ostrel::Modifiers::control |
                                        ostrel::Modifiers::option;
    if (modifiers.rawValue & commanding) return;
    type(character);
}

void InputInjector::gesture(std::int64_t subtype, double value, GesturePhase phase) {
    std::int64_t phaseValue = 0;
    switch (phase) {
        case GesturePhase::began:
            openGesture_ = subtype;
            phaseValue = platform::gesture_phase::began;
            break;
        case GesturePhase::changed:
            if (openGesture_ != subtype) return;
            phaseValue = platform::gesture_phase::changed;
            break;
        case GesturePhase::ended:
        case GesturePhase::cancelled:
            if (openGesture_ != subtype) return;
            openGesture_.reset();
            phaseValue = phase == GesturePhase::ended ? platform::gesture_phase::ended
                                                      : platform::gesture_phase::cancelled;
            break;
    }
    post(GestureEvent{subtype, phaseValue, value}, EventTap::session);
}

void InputInjector::releaseAllNow() {
    if (openGesture_) gesture(*openGesture_, 0, GesturePhase::cancelled);

    auto buttons = std::exchange(heldButtons_, {});
    for (auto button : buttons) {
        post(MouseEvent{releaseType(button), lastPosition_, buttonNumber(button), clickCount_, std::nullopt});
    }

    // Plain keys go first, so each release still carries the modifiers held.
    std::vector<std::uint16_t> keys;
    for (auto key : heldKeys_) {
        if (!isModifierKey(key)) keys.push_back(key);
    }
    for (auto key : heldKeys_) {
        if (isModifierKey(key)) keys.push_back(key);
    }
    for (auto key : keys) rawKey(key, false);

    Point location = currentLocation();
    if (sink_->isButtonDown(0)) post(MouseEvent{releaseType(PointerButton::left), location, 0, 1, std::nullopt});
    if (sink_->isButtonDown(1)) post(MouseEvent{releaseType(PointerButton::right), location, 1, 1, std::nullopt});

    if (sink_->modifierFlags() & flag::modifierMask) {
        for (std::uint16_t key : {54, 55, 56, 58, 59, 60, 61, 62, 63}) post(KeyEvent{key, false, 0, false, {}});
    }
}

}  // namespace vorlane
