#pragma once

#include "Ostrel/Input/InputEvent.hpp"
#include "Ostrel/Wire/ByteReader.hpp"
#include "Ostrel/Wire/ByteWriter.hpp"

#include <cstdint>
#include <optional>

namespace ostrel {

// One input event with the client's sequence number, as the input packet carries it.
struct InputPacket {
    static constexpr std::size_t maxTextBytes = 1000;
    static constexpr std::size_t maxShortcutBytes = 16;
    static constexpr float maxDelta = 4000.0f;

    std::uint32_t sequence = 0;
    InputEvent event;

    InputPacket() = default;
    InputPacket(std::uint32_t sequence, InputEvent event) : sequence(sequence), event(std::move(event)) {}

    // Writes the fields as they are; only a text is cut (whole characters, 1000
    // bytes at most) and a shortcut reduced to its first character.
    void write(ByteWriter& writer) const;

    // Reads one packet with the range checks and clamps of the input format;
    // nothing for a malformed one. Text and shortcut take all remaining bytes.
    static std::optional<InputPacket> read(ByteReader& reader);

    friend bool operator==(const InputPacket&, const InputPacket&) = default;
};

}  // namespace ostrel
