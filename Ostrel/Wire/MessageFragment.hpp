#pragma once

#include "Ostrel/Wire/Bytes.hpp"

#include <cstdint>

namespace ostrel {

// One numbered piece of a host message.
struct MessageFragment {
    std::uint16_t messageID = 0;
    std::uint8_t index = 0;  // 0 to count - 1
    std::uint8_t count = 0;  // 1 to 255
    Bytes payload;

    friend bool operator==(const MessageFragment&, const MessageFragment&) = default;
};

}  // namespace ostrel
