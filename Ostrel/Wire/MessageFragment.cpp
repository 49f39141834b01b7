#include "Ostrel/Wire/MessageFragment.hpp"

#include "Ostrel/Wire/Packet.hpp"

#include <algorithm>

namespace ostrel {

std::optional<std::vector<Packet>> MessageFragment::packets(std::uint16_t messageID, ByteView message) {
    if (message.size() > maxMessageBytes) return std::nullopt;
    const std::size_t count = message.empty() ? 1 : (message.size() + maxPayload - 1) / maxPayload;
    std::vector<Packet> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t start = i * maxPayload;
        const std::size_t end = std::min(message.size(), start + maxPayload);
        MessageFragment piece{messageID, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(count),
                              Bytes(message.begin() + static_cast<std::ptrdiff_t>(start),
                                    message.begin() + static_cast<std::ptrdiff_t>(end))};
        out.emplace_back(Packet::Message{std::move(piece)});
    }
    return out;
}

}  // namespace ostrel
