#pragma once

#include "Ostrel/Wire/Bytes.hpp"

namespace ostrel {

// What an IPv6 address is for, from its 16 bytes.
enum class IPv6Kind {
    loopback,
    linkLocal,
    uniqueLocal,
    global,
    other,
};

// `other` for a byte count other than 16.
IPv6Kind ipv6Kind(ByteView bytes);

}  // namespace ostrel
