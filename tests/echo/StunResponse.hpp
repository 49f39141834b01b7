#pragma once

// A Binding success response carrying one XOR-MAPPED-ADDRESS (IPv4), as an
// echo service sends it.

#include "Platform/Codec/Bytes.hpp"
#include "Platform/Network/NetworkAddress.hpp"

#include <cstdint>

namespace echo_test {

inline platform::Bytes stunResponse(platform::ByteView request, const platform::Endpoint& seen) {
    platform::Bytes out{0x01, 0x01, 0x00, 0x0C, 0x21, 0x12, 0xA4, 0x42};
    out.insert(out.end(), request.begin() + 8, request.begin() + 20);
    const platform::IpAddress ip = seen.address.unmapped();
    const auto address = ip.bytes();
    const std::uint16_t port = seen.port ^ 0x2112;
    out.insert(out.end(), {0x00, 0x20, 0x00, 0x08, 0x00, 0x01, static_cast<std::uint8_t>(port >> 8),
                           static_cast<std::uint8_t>(port)});
    const std::uint8_t cookie[4] = {0x21, 0x12, 0xA4, 0x42};
    for (int i = 0; i < 4; ++i) out.push_back(address[i] ^ cookie[i]);
    return out;
}

inline bool isBindingRequest(platform::ByteView datagram) {
    return datagram.size() == 20 && datagram[0] == 0 && datagram[1] == 1 && datagram[4] == 0x21;
}

}  // namespace echo_test
