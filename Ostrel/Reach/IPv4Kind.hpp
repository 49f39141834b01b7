#pragma once

#include "Ostrel/Reach/AddressText.hpp"

#include <optional>
#include <string_view>

namespace ostrel {

// What an IPv4 address is for, decided by its first two bytes.
enum class IPv4Kind {
    loopback,
    linkLocal,
    privateNetwork,
    carrierNAT,
    publicAddress,
    // 0.0.0.0/8, multicast (224/4) and 240/4 (broadcast included): never an
    // address a peer can be reached at, so never of the internet.
    reserved,
};

// The kind of a strict dotted quad (see AddressText::parseIPv4); nothing for
// any other text.
std::optional<IPv4Kind> ipv4Kind(std::string_view text);
IPv4Kind ipv4Kind(const AddressText::V4& bytes);

}  // namespace ostrel
