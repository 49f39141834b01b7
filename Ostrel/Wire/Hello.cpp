#include "Ostrel/Wire/Hello.hpp"

namespace ostrel {

void Hello::writeFixed(ByteWriter& writer) const {
    writer.u8(version);
    writer.u16(pixelWidth);
    writer.u16(pixelHeight);
    writer.u8(fps);
    writer.u32(bitrateKbps);
}

std::optional<Hello> Hello::readFixed(ByteReader& reader) {
    if (reader.remaining() < fixedLength) return std::nullopt;
    Hello hello;
    hello.version = *reader.u8();
    hello.pixelWidth = *reader.u16();
    hello.pixelHeight = *reader.u16();
    hello.fps = *reader.u8();
    hello.bitrateKbps = *reader.u32();
    hello.scale = 0;
    return hello;
}

Bytes Hello::encode() const {
    ByteWriter writer(fixedLength + 1);
    writeFixed(writer);
    if (scale != 0) writer.u8(scale);
    return writer.take();
}

std::optional<Hello> Hello::decode(ByteReader& reader) {
    auto hello = readFixed(reader);
    if (!hello) return std::nullopt;
    if (auto scale = reader.u8()) hello->scale = *scale;
    return hello;
}

}  // namespace ostrel
