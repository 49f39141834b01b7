/*
 * Gives the type byte of a packet its named values and turns a received byte into one of them.
 */
#pragma once

#include <cstdint>
#include <optional>

namespace ostrel {

enum class PacketType : std::uint8_t {
    hello = 1,
    keepalive = 2,
    requestKeyframe = 3,
    video = 4,
    bye = 5,
    input = 6,
    focusHint = 7,
    keyLabels = 8,
    message = 9,
    menuRequest = 10,
    ping = 11,
    pong = 12,
    clientReport = 13,
    reconfigure = 14,
    messageAck = 15,
    blobRequest = 16,
    blobData = 17,
    blobAck = 18,
    audio = 19,
    videoNack = 20,
};

inline std::optional<PacketType> packetType(std::uint8_t raw) {
    // The values run from 1 to 20 without a gap, so this range test covers the enum.
    if (raw < 1 || raw > 20) return std::nullopt;
    return static_cast<PacketType>(raw);
}

}  // namespace ostrel
