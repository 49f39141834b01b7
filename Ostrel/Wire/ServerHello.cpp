/*
 * Packs the host's hello as a flags byte, a name length byte, the name and, only under its flag,
 * one version byte, and reads the same layout back; a payload that is too short or has a name that
 * is not UTF-8 gives nothing.
 */
#include "Ostrel/Wire/ServerHello.hpp"

#include "Ostrel/Text/Text.hpp"
#include "Ostrel/Wire/ByteReader.hpp"
#include "Ostrel/Wire/ByteWriter.hpp"
#include "Ostrel/Wire/ClientHello.hpp"

namespace ostrel {
namespace {
constexpr std::uint8_t didPairFlag = 0x01;
constexpr std::uint8_t refusedFlag = 0x02;
}  // namespace

Bytes ServerHello::encode() const {
    ByteWriter writer(48);
    std::uint8_t flags = 0;
    if (didPair) flags |= didPairFlag;
    if (refusedForVersion) flags |= refusedFlag;
    writer.u8(flags);
    const std::string name = helloName(hostName);
    // The length travels in one byte, so this relies on helloName keeping the name to 255 bytes.
    writer.u8(static_cast<std::uint8_t>(name.size()));
    writer.bytes(Text::bytesOf(name));
    if (refusedForVersion) writer.u8(*refusedForVersion);
    return writer.take();
}

std::optional<ServerHello> ServerHello::decode(ByteView payload) {
    ByteReader reader(payload);
    const auto flags = reader.u8();
    const auto nameLength = reader.u8();
    if (!flags || !nameLength) return std::nullopt;
    const auto nameBytes = reader.bytes(*nameLength);
    if (!nameBytes) return std::nullopt;
    auto name = Text::decodeUtf8(*nameBytes);
    if (!name) return std::nullopt;
    ServerHello out;
    out.hostName = std::move(*name);
    out.didPair = (*flags & didPairFlag) != 0;
    // The flag promises one more byte. Bytes after the known fields are ignored.
    if (*flags & refusedFlag) {
        const auto version = reader.u8();
        if (!version) return std::nullopt;
        out.refusedForVersion = *version;
    }
    return out;
}

}  // namespace ostrel
