#pragma once

// How fast this machine captures and encodes a virtual display of a given
// size and rate, without a client: a test display whose whole surface keeps
// changing under a moving bar, captured and encoded for four seconds after a
// second of warm-up, and one log line with the rates, the encode latency and
// the data rate. Blocks the calling thread (not MAIN) for about six seconds.

#include "Platform/Dispatch/Dispatch.hpp"

namespace vorlane::ThroughputTest {

// True when at least one picture was captured and one frame encoded while
// measuring.
bool run(platform::Dispatcher& dispatcher, int pixelWidth, int pixelHeight, int fps, bool canCapture,
         bool preferLowLatencyRateControl);

}  // namespace vorlane::ThroughputTest
