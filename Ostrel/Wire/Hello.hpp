#pragma once

#include "Ostrel/Wire/ByteReader.hpp"
#include "Ostrel/Wire/ByteWriter.hpp"
#include "Ostrel/Wire/Wire.hpp"

#include <cstdint>
#include <optional>

namespace ostrel {

// The stream parameters a client asks for.
struct Hello {
    std::uint8_t version = Wire::protocolVersion;
    std::uint16_t pixelWidth = 0;
    std::uint16_t pixelHeight = 0;
    std::uint8_t fps = 0;
    std::uint32_t bitrateKbps = 0;
    std::uint8_t scale = 0;  // the client's screen scale; 0 means not given

    Hello() = default;
    Hello(std::uint16_t pixelWidth, std::uint16_t pixelHeight, std::uint8_t fps, std::uint32_t bitrateKbps)
        : pixelWidth(pixelWidth), pixelHeight(pixelHeight), fps(fps), bitrateKbps(bitrateKbps) {}

    static constexpr std::size_t fixedLength = 10;

    // The first ten bytes (version to bitrate); where the scale goes depends on
    // the carrier, so it is written by the caller.
    void writeFixed(ByteWriter& writer) const;
    // Reads the first ten bytes; scale is left 0.
    static std::optional<Hello> readFixed(ByteReader& reader);

    // Packet form: the ten bytes, then the scale only when it is not 0.
    Bytes encode() const;
    // Reads the packet form from the reader: ten bytes and an optional scale byte
    // when one remains.
    static std::optional<Hello> decode(ByteReader& reader);

    friend bool operator==(const Hello&, const Hello&) = default;
};

}  // namespace ostrel
