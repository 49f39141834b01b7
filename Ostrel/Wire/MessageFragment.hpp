#pragma once

#include "Ostrel/Wire/Bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace ostrel {

struct Packet;

// One numbered piece of a host message.
struct MessageFragment {
    // Type byte and fragment header (5) plus the sealed transport's 25 bytes fill a
    // 1200-byte datagram exactly.
    static constexpr std::size_t maxPayload = 1170;
    static constexpr std::size_t maxCount = 255;
    static constexpr std::size_t maxMessageBytes = maxPayload * maxCount;

    std::uint16_t messageID = 0;
    std::uint8_t index = 0;  // 0 to count - 1
    std::uint8_t count = 0;  // 1 to 255
    Bytes payload;

    // The `message` packets that carry one encoded message, in piece order; nothing
    // when it needs more than 255 pieces. An empty message is one empty piece.
    static std::optional<std::vector<Packet>> packets(std::uint16_t messageID, ByteView message);

    friend bool operator==(const MessageFragment&, const MessageFragment&) = default;
};

}  // namespace ostrel
