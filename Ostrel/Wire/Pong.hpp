#pragma once

#include <cstdint>

namespace ostrel {

// The host's answer to a ping: the client's send time echoed back and the host's
// clock when the ping arrived and when the pong left, all in nanoseconds.
struct Pong {
    std::uint64_t clientSentNanos = 0;
    std::uint64_t hostReceivedNanos = 0;
    std::uint64_t hostSentNanos = 0;

    friend bool operator==(const Pong&, const Pong&) = default;
};

}  // namespace ostrel
