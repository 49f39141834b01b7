#pragma once

// The session's answer to a client report: keep it, measure what was sent
// since the previous one, let the bitrate controller decide, and give a new
// rate to the encoder (nine tenths of it, leaving room for the packet
// overhead) and to the send budget (all of it).

#include "Ostrel/Media/BitrateController.hpp"
#include "Ostrel/Media/ClientReport.hpp"
#include "Platform/Dispatch/Clock.hpp"
#include "Vorlane/Session/CurrentEncoder.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vorlane {

class SendState;

// The encoder's share of a target: nine tenths, in 64 bits so that the
// largest rate a client can ask for cannot overflow.
constexpr int encoderKbps(int targetKbps) { return static_cast<int>(std::int64_t{targetKbps} * 9 / 10); }

// What the controller reads of one report, with `bytes` of video sent over
// `seconds` (at least 0.2 s counted, so two close reports do not read a burst
// as a rate).
ostrel::BitrateController::Input rateInput(const ostrel::ClientReport& report, std::int64_t bytes, double seconds);

// The log line that tells how the client sees the stream.
std::string clientViewLine(const ostrel::ClientReport& report);

using LogLine = std::function<void(std::string_view)>;

// Main thread.
void adaptToReport(SendState& state, const CurrentEncoder& encoder, const platform::Clock& clock,
                   const ostrel::ClientReport& report, const LogLine& logLine);

}  // namespace vorlane
