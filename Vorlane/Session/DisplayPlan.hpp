#pragma once

// How big a virtual display is made, and at which backing scale, so that the
// desktop the Mac lays out on it looks right on the client once the capture
// scales it to the client's pixel size. Also the rules that say when a
// client's new shape asks for a different stream.

#include "Ostrel/Wire/Hello.hpp"

#include <cstdint>
#include <string>

namespace vorlane {

struct DisplayPlan {
    int width = 0;
    int height = 0;
    int scale = 2;  // 1 or 2
    std::string note;

    bool operator==(const DisplayPlan&) const = default;
};

// `width` and `height` are working sizes (see workingSize); `clientScale` is 1,
// a code from 11 to 30 (tenths of a scale), or 2 for anything else (see
// clientScale()).
DisplayPlan displayPlan(int width, int height, int clientScale);

// A pixel size as the encoder and capture use it: the lowest bit cleared, at
// least 2.
int workingSize(int pixels);
// The frame rate in use: at least 1.
int workingFPS(int fps);
// The scale code of a hello as the plan takes it: 1 stays 1, 11 to 30 stay,
// anything else is 2.
int clientScale(std::uint8_t scaleCode);

// Whether two hellos ask for the same stream: widths and heights equal but for
// their lowest bit, the same frame rate, and scale codes of one class (1; each
// code from 11 to 30 on its own; everything else). Version and bitrate do not
// count.
bool sameShape(const ostrel::Hello& a, const ostrel::Hello& b);

}  // namespace vorlane
