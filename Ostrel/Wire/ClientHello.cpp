#include "Ostrel/Wire/ClientHello.hpp"

#include "Ostrel/Text/Text.hpp"

#include <algorithm>

namespace ostrel {

std::string helloName(std::string_view name) {
    return Text::prefixBytes(Text::prefixCharacters(name, ClientHello::nameCharacters), ClientHello::nameBytes);
}

Bytes ClientHello::encode() const {
    ByteWriter writer(96);
    hello.writeFixed(writer);
    writer.u64(timestampMillis);
    const std::string name = helloName(deviceName);
    writer.u8(static_cast<std::uint8_t>(name.size()));
    writer.bytes(Text::bytesOf(name));
    if (pairingSecret) {
        const std::size_t length = std::min<std::size_t>(pairingSecret->size(), 255);
        writer.u8(static_cast<std::uint8_t>(length));
        writer.bytes(ByteView(*pairingSecret).first(length));
    } else {
        writer.u8(0);
    }
    if (hello.scale != 0) {
        writer.u8(display);
        writer.u8(hello.scale);
    } else if (display != 0) {
        writer.u8(display);
    }
    return writer.take();
}

std::optional<ClientHello> ClientHello::decode(ByteView payload) {
    ByteReader reader(payload);
    auto hello = Hello::readFixed(reader);
    if (!hello) return std::nullopt;
    const auto timestamp = reader.u64();
    if (!timestamp) return std::nullopt;
    const auto nameLength = reader.u8();
    if (!nameLength) return std::nullopt;
    const auto nameBytes = reader.bytes(*nameLength);
    if (!nameBytes) return std::nullopt;
    auto name = Text::decodeUtf8(*nameBytes);
    if (!name) return std::nullopt;
    const auto secretLength = reader.u8();
    if (!secretLength) return std::nullopt;
    auto secret = reader.bytes(*secretLength);
    if (!secret) return std::nullopt;
    if (!secret->empty() && secret->size() != ClientHello::secretLength) return std::nullopt;

    ClientHello out;
    out.hello = *hello;
    out.timestampMillis = *timestamp;
    out.deviceName = std::move(*name);
    if (!secret->empty()) out.pairingSecret = std::move(*secret);
    out.display = reader.u8().value_or(0);
    out.hello.scale = reader.u8().value_or(0);
    return out;
}

}  // namespace ostrel
