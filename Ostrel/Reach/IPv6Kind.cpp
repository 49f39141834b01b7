#include "Ostrel/Reach/IPv6Kind.hpp"

#include <algorithm>

namespace ostrel {

IPv6Kind ipv6Kind(ByteView bytes) {
    if (bytes.size() != 16) return IPv6Kind::other;
    if (std::all_of(bytes.begin(), bytes.begin() + 15, [](auto b) { return b == 0; }) && bytes[15] == 1)
        return IPv6Kind::loopback;
    if (bytes[0] == 0xFE && bytes[1] >= 0x80 && bytes[1] <= 0xBF) return IPv6Kind::linkLocal;
    if (bytes[0] == 0xFC || bytes[0] == 0xFD) return IPv6Kind::uniqueLocal;
    if (bytes[0] >= 0x20 && bytes[0] <= 0x3F) return IPv6Kind::global;
    return IPv6Kind::other;
}

}  // namespace ostrel
