#pragma once

// The self-test of every piece a session needs, on this machine: a virtual
// display from the display helper, HEVC encoding of generated frames, capture
// of the display, its keyboard layout, pointer injection, the pairing QR code
// read back, and the display's teardown. Each finding is a host log line
// starting with "PASS", "FAIL" or "SKIP" (or the stage's name for a
// measurement). Runs off MAIN while MAIN runs its loop; the keyboard queries
// and the injector run on MAIN.

#include "Platform/Dispatch/Dispatch.hpp"

#include <cstddef>
#include <string>

namespace vorlane {

class DisplayAgent;

// True when everything passed.
bool runSelfTest(platform::Dispatcher& dispatcher, int pixelWidth, int pixelHeight, int fps, bool canCapture,
                 bool accessibilityTrusted);
// The five stages on a display already made; true when every stage that ran
// passed.
bool runSelfTestStages(platform::Dispatcher& dispatcher, DisplayAgent& display, int fps, bool canCapture,
                       bool accessibilityTrusted);

// The encoder stage's finding from what came out of its 60 frames.
struct EncoderVerdict {
    bool passed = false;
    std::string line;
};
EncoderVerdict encoderVerdict(int encoded, int skipped, int keyFrames, std::size_t parameterSets);

}  // namespace vorlane
