#include "Ostrel/Reach/NATPMP.hpp"

#include "Ostrel/Reach/AddressText.hpp"
#include "Ostrel/Wire/ByteReader.hpp"
#include "Ostrel/Wire/ByteWriter.hpp"

namespace ostrel::NATPMP {

namespace {
constexpr std::uint8_t version = 0;
constexpr std::uint8_t replyBit = 0x80;
constexpr std::uint8_t opExternalAddress = 0;
constexpr std::uint8_t opMapUDP = 1;
}  // namespace

Bytes externalAddressRequest() { return {version, opExternalAddress}; }

Bytes mappingRequest(std::uint16_t internalPort, std::uint16_t externalPort, std::uint32_t lifetime) {
    ByteWriter writer(12);
    writer.u8(version);
    writer.u8(opMapUDP);
    writer.u16(0);
    writer.u16(internalPort);
    writer.u16(externalPort);
    writer.u32(lifetime);
    return writer.take();
}

std::optional<Reply> parse(ByteView datagram) {
    ByteReader reader(datagram);
    const auto replyVersion = reader.u8();
    if (!replyVersion || *replyVersion != version) return std::nullopt;
    const auto opcode = reader.u8();
    if (!opcode || (*opcode & replyBit) == 0) return std::nullopt;
    const auto result = reader.u16();
    if (!result || !reader.u32()) return std::nullopt;  // the epoch is not used
    if (*result != 0) return Refused{*result};
    switch (*opcode & 0x7F) {
        case opMapUDP: {
            const auto internalPort = reader.u16();
            const auto externalPort = reader.u16();
            const auto lifetime = reader.u32();
            if (!internalPort || !externalPort || !lifetime) return std::nullopt;
            return Mapping{*internalPort, *externalPort, *lifetime};
        }
        case opExternalAddress: {
            const auto raw = reader.bytes(4);
            if (!raw) return std::nullopt;
            return ExternalAddress{AddressText::ipv4({(*raw)[0], (*raw)[1], (*raw)[2], (*raw)[3]})};
        }
        default: return std::nullopt;
    }
}

}  // namespace ostrel::NATPMP
