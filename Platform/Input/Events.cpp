/*
 * Holds the event helpers the sinks share, and the in-memory sink that records events and models
 * the input state they lead to. Posting stores the event first, then updates pointer, buttons or
 * held modifier keys, which the query methods read back.
 */
#include "Platform/Input/Events.hpp"

#include <algorithm>

namespace platform {

std::uint64_t modifierFlagOfKey(std::uint16_t keyCode) {
    for (const auto& [code, flag] : modifierKeyFlags) {
        if (code == keyCode) return flag;
    }
    return 0;
}

int buttonChange(std::uint32_t type) {
    switch (type) {
        case mouse_type::leftDown:
        case mouse_type::rightDown:
        case mouse_type::otherDown:
            return 1;
        case mouse_type::leftUp:
        case mouse_type::rightUp:
        case mouse_type::otherUp:
            return -1;
        default:
            return 0;
    }
}

std::u32string codepoints(const std::u16string& text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t unit = text[i];
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            // Each half of a pair carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600. The low half is then skipped.
            out.push_back(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (unit < 0xD800 || unit >= 0xE000) {
            out.push_back(unit);
        }
    }
    return out;
}


void RecordingEventSink::post(const InputEventRecord& event, EventTap tap) {
    posted_.push_back({event, tap});
    if (auto mouse = std::get_if<MouseEvent>(&event)) {
        pointer_ = mouse->position;
        int change = buttonChange(mouse->type);
        // Moves and drags have change 0 and leave the buttons alone; numbers above 2 are recorded
        // but not modelled.
        if (change != 0 && mouse->button < 3) buttons_[mouse->button] = change > 0;
    } else if (auto key = std::get_if<KeyEvent>(&event)) {
        if (modifierFlagOfKey(key->keyCode) == 0) return;
        auto found = std::find(heldModifierKeys_.begin(), heldModifierKeys_.end(), key->keyCode);
        // Keys are held by code, not by flag, so releasing left Shift (56) while right Shift (60)
        // is down keeps the shift flag. A repeated press adds no second entry, so one release is
        // enough.
        if (key->isDown && found == heldModifierKeys_.end()) heldModifierKeys_.push_back(key->keyCode);
        if (!key->isDown && found != heldModifierKeys_.end()) heldModifierKeys_.erase(found);
    }
}

bool RecordingEventSink::isButtonDown(std::uint32_t button) { return button < 3 && buttons_[button]; }

void RecordingEventSink::setButtonDown(std::uint32_t button, bool down) {
    if (button < 3) buttons_[button] = down;
}

std::uint64_t RecordingEventSink::modifierFlags() {
    std::uint64_t flags = extraFlags_;
    for (auto key : heldModifierKeys_) flags |= modifierFlagOfKey(key);
    return flags;
}

}  // namespace platform
