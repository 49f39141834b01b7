#include "Ostrel/Reach/STUN.hpp"

#include "Ostrel/Reach/AddressText.hpp"
#include "Ostrel/Wire/ByteWriter.hpp"

#include <algorithm>
#include <array>

namespace ostrel::STUN {

namespace {

constexpr std::array<std::uint8_t, 4> magicCookie = {0x21, 0x12, 0xA4, 0x42};
constexpr std::size_t headerLength = 20;
constexpr std::uint16_t xorMappedAddress = 0x0020;
constexpr std::uint16_t plainMappedAddress = 0x0001;

std::uint16_t read16(ByteView data, std::size_t at) {
    return static_cast<std::uint16_t>(data[at] << 8 | data[at + 1]);
}

enum class Attribute { skipped, malformed, read };

// Reads one mapped-address value; `mask` is the cookie followed by the
// transaction ID for the XOR form, empty for the plain form.
Attribute readAddress(ByteView value, ByteView mask, MappedAddress& out) {
    if (value.size() < 8) return Attribute::skipped;
    const auto family = value[1];
    if (family != 1 && family != 2) return Attribute::skipped;
    const std::size_t needed = family == 1 ? 8 : 20;
    if (value.size() < needed) return Attribute::malformed;
    std::uint16_t port = read16(value, 2);
    if (!mask.empty()) port ^= 0x2112;
    if (family == 1) {
        AddressText::V4 bytes{};
        for (std::size_t i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value[4 + i] ^ (mask.empty() ? 0 : mask[i]));
        out = {AddressText::ipv4(bytes), port};
    } else {
        AddressText::V6 bytes{};
        for (std::size_t i = 0; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>(value[4 + i] ^ (mask.empty() ? 0 : mask[i]));
        out = {AddressText::ipv6Uncompressed(bytes), port};
    }
    return Attribute::read;
}

}  // namespace

std::optional<Bytes> bindingRequest(ByteView transaction) {
    if (transaction.size() != transactionLength) return std::nullopt;
    ByteWriter writer(headerLength);
    writer.u16(0x0001);
    writer.u16(0);
    writer.bytes(magicCookie);
    writer.bytes(transaction);
    return writer.take();
}

std::optional<MappedAddress> mappedAddress(ByteView datagram, ByteView transaction) {
    if (datagram.size() < headerLength || transaction.size() != transactionLength) return std::nullopt;
    if (datagram[0] != 0x01 || datagram[1] != 0x01) return std::nullopt;
    if (!std::equal(magicCookie.begin(), magicCookie.end(), datagram.begin() + 4)) return std::nullopt;
    if (!std::equal(transaction.begin(), transaction.end(), datagram.begin() + 8)) return std::nullopt;
    const std::size_t declared = read16(datagram, 2);
    if (declared < 4 || headerLength + declared > datagram.size()) return std::nullopt;

    std::array<std::uint8_t, 16> mask{};
    std::copy(magicCookie.begin(), magicCookie.end(), mask.begin());
    std::copy(transaction.begin(), transaction.end(), mask.begin() + 4);

    std::optional<MappedAddress> remembered;
    const std::size_t end = headerLength + declared;
    // An attribute that begins inside the declared length is read even when
    // its value runs past it, as long as it stays within what arrived.
    for (std::size_t at = headerLength; at + 4 <= end;) {
        const auto type = read16(datagram, at);
        const std::size_t length = read16(datagram, at + 2);
        if (at + 4 + length > datagram.size()) return std::nullopt;
        const auto value = datagram.subspan(at + 4, length);
        if (type == xorMappedAddress || type == plainMappedAddress) {
            MappedAddress found;
            const bool isXor = type == xorMappedAddress;
            switch (readAddress(value, isXor ? ByteView(mask) : ByteView(), found)) {
                case Attribute::malformed: return std::nullopt;
                case Attribute::skipped: break;
                case Attribute::read:
                    if (isXor) return found;
                    remembered = std::move(found);
                    break;
            }
        }
        at = (at + 4 + length + 3) / 4 * 4;
    }
    return remembered;
}

}  // namespace ostrel::STUN
