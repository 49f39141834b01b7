#pragma once

#include "Ostrel/Wire/Bytes.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// What a client needs to pair with a host: its name, where to reach it, its static
// public key and the open offer's secret. It travels as a "tessary://pair?..." link
// shown as a QR code or as text.
struct PairingOffer {
    static constexpr std::size_t keyLength = 32;
    static constexpr std::size_t secretLength = 16;
    static constexpr std::size_t maxAddressCharacters = 255;
    static constexpr std::size_t maxNameCharacters = 64;

    std::string hostName;
    std::string address;
    Bytes hostPublicKey;
    Bytes secret;

    // The link, or nothing when the offer would make a link that a reader refuses
    // (an empty address or one over 255 characters, a key that is not 32 bytes, a
    // secret that is not 16, text that is not UTF-8). Every character outside the
    // unreserved set is percent-encoded, so a name cannot add or replace an item.
    std::optional<std::string> string() const;

    // Reads a link as typed, pasted or scanned; nothing when it is not a pairing link.
    static std::optional<PairingOffer> fromString(std::string_view link);

    friend bool operator==(const PairingOffer&, const PairingOffer&) = default;
};

}  // namespace ostrel
