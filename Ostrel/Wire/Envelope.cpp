#include "Ostrel/Wire/Envelope.hpp"

namespace ostrel {

Bytes Envelope::encode() const {
    Bytes out;
    out.reserve(1 + body.size());
    out.push_back(static_cast<std::uint8_t>(kind));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::optional<Envelope> Envelope::decode(ByteView datagram) {
    if (datagram.empty()) return std::nullopt;
    const std::uint8_t tag = datagram[0];
    if (tag != static_cast<std::uint8_t>(Kind::handshakeInit) &&
        tag != static_cast<std::uint8_t>(Kind::handshakeResponse) &&
        tag != static_cast<std::uint8_t>(Kind::transport)) {
        return std::nullopt;
    }
    return Envelope{static_cast<Kind>(tag), Bytes(datagram.begin() + 1, datagram.end())};
}

}  // namespace ostrel
