#pragma once

#include <cstdint>
#include <optional>

// Hardware keyboard keys (HID keyboard usages) as Mac virtual key codes.
namespace ostrel::HardwareKeys {

std::optional<std::uint16_t> macKeyCode(int hidUsage);

// Caps lock and the eight modifier keys.
bool isModifier(int hidUsage);

}  // namespace ostrel::HardwareKeys
