#pragma once

#include <cstdint>
#include <string>

namespace ostrel {

// What one key types on the Mac's keyboard layout, without and with shift; an
// empty text means the key types nothing in that state.
struct KeyLabel {
    std::uint16_t keyCode = 0;  // a Mac virtual key code
    std::string plain;
    std::string shifted;

    friend bool operator==(const KeyLabel&, const KeyLabel&) = default;
};

}  // namespace ostrel
