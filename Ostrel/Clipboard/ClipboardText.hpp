#pragma once

#include <cstddef>
#include <string>

namespace ostrel {

// Plain copied text, carried whole in one host message.
struct ClipboardText {
    static constexpr std::size_t maxBytes = 200'000;  // UTF-8 bytes of `text`

    std::string text;
    bool isConcealed = false;  // the copying side marked the item as concealed

    // The empty, not concealed text. The host never sends it.
    static ClipboardText announcement() { return {}; }

    friend bool operator==(const ClipboardText&, const ClipboardText&) = default;
};

}  // namespace ostrel
