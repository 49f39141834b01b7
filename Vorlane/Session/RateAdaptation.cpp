#include "Vorlane/Session/RateAdaptation.hpp"

#include "Vorlane/Session/SendState.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace vorlane {

ostrel::BitrateController::Input rateInput(const ostrel::ClientReport& report, std::int64_t bytes, double seconds) {
    ostrel::BitrateController::Input input;
    input.lossFraction = report.lossPer10000 / 10000.0;
    if (report.roundTripMaxTenths != 0) input.roundTripMs = report.roundTripMinTenths / 10.0;
    input.keyframeRequests = report.keyframeRequests;
    input.receivedKbps = static_cast<double>(report.receivedKbps);
    input.sentKbps = static_cast<double>(bytes) * 8.0 / 1000.0 / std::max(seconds, 0.2);
    return input;
}

std::string clientViewLine(const ostrel::ClientReport& report) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer,
                  "client: %u fps shown, delay %.0f ms (95%%: %.0f)%s, ping %.0f-%.0f ms, loss %.2f%%, %u skipped, "
                  "%u keyframe request(s), %.1f Mbit/s, on ",
                  unsigned{report.framesPerSecond}, report.latencyAverageTenths / 10.0, report.latency95thTenths / 10.0,
                  report.clockSynced ? "" : " [clocks not compared yet]", report.roundTripMinTenths / 10.0,
                  report.roundTripMaxTenths / 10.0, report.lossPer10000 / 100.0, unsigned{report.skippedFrames},
                  unsigned{report.keyframeRequests}, report.receivedKbps / 1000.0);
    return buffer + (report.path.empty() ? std::string("unknown network") : report.path);
}

void adaptToReport(SendState& state, const CurrentEncoder& encoder, const platform::Clock& clock,
                   const ostrel::ClientReport& report, const LogLine& logLine) {
    const auto outcome = state.takeReport(report, clock.wallNow());
    if (const auto& change = outcome.change) {
        if (const auto current = encoder.get()) current->setBitrate(encoderKbps(change->kbps));
        state.setBudgetRate(change->kbps, clock.uptimeNow());
        logLine("bitrate now " + std::to_string(change->kbps) + " kbit/s: " + std::string(ostrel::reasonText(change->reason)));
    } else if (report.lossPer10000 == 0 && report.keyframeRequests == 0 && report.skippedFrames == 0 &&
               outcome.stored % 2 == 1) {
        // Quiet reports are logged every other time.
        return;
    }
    logLine(clientViewLine(report));
}

}  // namespace vorlane
