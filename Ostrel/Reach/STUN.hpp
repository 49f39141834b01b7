#pragma once

// Binding requests without attributes and the mapped address of a Binding
// success response. No authentication and no resending here: callers resend
// and hand every datagram that comes back to mappedAddress.

#include "Ostrel/Wire/Bytes.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace ostrel::STUN {

inline constexpr std::size_t transactionLength = 12;

struct MappedAddress {
    // A dotted quad, or eight uncompressed IPv6 groups.
    std::string address;
    std::uint16_t port = 0;
    friend bool operator==(const MappedAddress&, const MappedAddress&) = default;
};

// The 20-byte request; nothing unless the transaction ID has 12 bytes.
std::optional<Bytes> bindingRequest(ByteView transaction);

// The XOR-MAPPED-ADDRESS of a success response to this transaction, else its
// last MAPPED-ADDRESS; nothing for anything else.
std::optional<MappedAddress> mappedAddress(ByteView datagram, ByteView transaction);

}  // namespace ostrel::STUN
