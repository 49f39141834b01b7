#pragma once

#include <algorithm>
#include <cstdint>

namespace ostrel {

// Where the player's scheduled sound ends, as a frame position on its time line.
struct PlayQueue {
    std::int64_t end = 0;

    void add(std::int64_t frames, std::int64_t position) { end = std::max(end, position) + frames; }
    std::int64_t waiting(std::int64_t position) const { return std::max<std::int64_t>(end - position, 0); }
    void reset() { end = 0; }
};

}  // namespace ostrel
