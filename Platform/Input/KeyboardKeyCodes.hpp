#pragma once

#include <cstdint>
#include <optional>

namespace platform {

// The X key code (evdev numbering, as X servers and xkbcommon use it) of the key
// in the same place as a Mac virtual key code; nothing for Mac codes without a
// counterpart (the function key, codes that name no key). The one table that
// ties the two numberings together: posting keys and reading the layout both
// go through it.
std::optional<std::uint8_t> xKeyCodeForMacKey(std::uint16_t macKeyCode);

}  // namespace platform
