#pragma once

// The rates a new session starts from: where its bitrate begins, how low and
// how high it may go. Pure arithmetic on what the handshake knows.

#include "Ostrel/Wire/Hello.hpp"
#include "Platform/Display/Video.hpp"

#include <algorithm>

#include <climits>
#include <cstdint>
#include <optional>
#include <string>

namespace vorlane {

// The bounds a stream hello has, the first hello's and each reconfigure's:
// each side from the encoder's smallest picture to 8192 pixels, so that what
// is admitted can be encoded, and at least one frame a second.
inline bool usableStream(const ostrel::Hello& hello) {
    return hello.fps >= 1 && hello.pixelWidth >= platform::minPictureSide && hello.pixelWidth <= 8192 &&
           hello.pixelHeight >= platform::minPictureSide && hello.pixelHeight <= 8192;
}

// The rate a hello asks for, brought down to the largest rate the host's
// arithmetic carries: every share of it is then taken in 64 bits and fits.
inline int askedKbps(const ostrel::Hello& hello) {
    return static_cast<int>(std::min<std::uint32_t>(hello.bitrateKbps, INT_MAX));
}

}  // namespace vorlane

namespace vorlane::startRate {

struct Choice {
    int kbps = 0;
    std::string note;
};

// What is remembered of a client's last first-display session.
struct Remembered {
    int kbps = 0;
    double secondsAgo = 0;
};

// The start of a first or second display: the asked rate on the local
// network; a little under the last session's rate for a client that was here
// less than 900 s ago; else a careful 1500.
Choice forClient(bool isLocal, int askedKbps, std::optional<Remembered> last);

// A second display starts near its first display's target, never above what
// it asked for.
int forSecondDisplay(int startKbps, int firstTargetKbps, int askedKbps);

// The asked rate, lowered to the host's maximum when one is set.
int ceiling(int askedKbps, std::optional<std::int64_t> maxKbps);

// From the picture's size, never above the ceiling. Sizes are 16-bit, so the
// pixel count is taken in 64 bits and cannot overflow.
int floor(std::uint32_t pixelWidth, std::uint32_t pixelHeight, int ceilingKbps);

}  // namespace vorlane::startRate
