/*
 * Turns raw counters into two lines of text: one for a short stretch of sending, one for the whole
 * session from the client's reports. Both functions keep no state and return nothing when there is
 * too little to tell.
 */
#include "Vorlane/Session/SessionStatistics.hpp"

#include <algorithm>
#include <cstdio>

namespace vorlane {

std::optional<std::string> statisticsLine(const SendCounters& counters, const std::optional<SoundCounters>& sound) {
    std::string soundPart;
    if (sound) {
        char buffer[96];
        // The counters are taken to cover two seconds, hence the halving here and the factors of
        // 0.5 below. The division is whole: 101 packets give 50.
        std::snprintf(buffer, sizeof buffer, ", sound %lld packets/s, loudest %.2f", static_cast<long long>(sound->packetsSent / 2),
                      static_cast<double>(sound->peak));
        soundPart = buffer;
        if (sound->problems >= 1) soundPart += ", " + std::to_string(sound->problems) + " piece(s) unusable";
    }
    const std::int64_t frames = counters.framesSent;
    // With sound counters the line is written even without frames, showing 0 fps; the delay below
    // then avoids dividing by zero.
    if (frames < 1 && soundPart.empty()) return std::nullopt;
    const double delayMs = frames > 0 ? static_cast<double>(counters.sendDelayNanos) / static_cast<double>(frames) / 1e6 : 0.0;
    char buffer[192];
    // For example, 120 frames, 5,000,000 bytes and 600,000,000 ns of summed delay give 60 fps,
    // 20.0 Mbit/s and 5.0 ms.
    std::snprintf(buffer, sizeof buffer, "sent %.0f fps, %.1f Mbit/s, %lld keyframe(s), capture to network %.1f ms",
                  static_cast<double>(frames) * 0.5, static_cast<double>(counters.bytesSent) * 8.0 * 0.5 / 1'000'000.0,
                  static_cast<long long>(counters.keyframesSent), delayMs);
    std::string line = buffer;
    if (counters.framesHeld >= 1) line += ", " + std::to_string(counters.framesHeld) + " frame(s) held back to keep the rate";
    if (counters.resentFragments >= 1) line += ", " + std::to_string(counters.resentFragments) + " lost fragment(s) sent again";
    return line + soundPart;
}

std::optional<std::string> endSummary(const std::vector<ostrel::ClientReport>& reports) {
    std::vector<const ostrel::ClientReport*> usable;
    for (const auto& report : reports) {
        if (report.framesPerSecond > 0 && report.clockSynced) usable.push_back(&report);
    }
    const std::size_t n = usable.size();
    // At least three usable reports are needed. Their number is also printed as the seconds
    // covered, which counts one report as one second.
    if (n <= 2) return std::nullopt;

    std::vector<std::string> paths;
    double fps = 0, latency = 0, loss = 0, worst95 = 0, worstLoss = 0;
    std::uint16_t quickestPing = 0;
    std::int64_t skipped = 0, requests = 0;
    for (const auto* report : usable) {
        if (std::find(paths.begin(), paths.end(), report->path) == paths.end()) paths.push_back(report->path);
        fps += report->framesPerSecond;
        latency += report->latencyAverageTenths / 10.0;
        // The highest of the reports' own 95th percentiles, not a percentile over the whole
        // session. Tenths become milliseconds: 123 is 12.3 ms.
        worst95 = std::max(worst95, report->latency95thTenths / 10.0);
        // Zero means no round trip was measured, so it must not win as the smallest value.
        if (report->roundTripMinTenths != 0 && (quickestPing == 0 || report->roundTripMinTenths < quickestPing))
            quickestPing = report->roundTripMinTenths;
        loss += report->lossPer10000 / 100.0;
        worstLoss = std::max(worstLoss, report->lossPer10000 / 100.0);
        skipped += report->skippedFrames;
        requests += report->keyframeRequests;
    }
    const double count = static_cast<double>(n);
    char buffer[512];
    std::snprintf(buffer, sizeof buffer,
                  "summary as seen by the client over %zu s: %.0f fps shown; delay %.0f ms on average, worst 95%% value %.0f ms; "
                  "quickest ping %.0f ms; loss %.2f%% on average, worst %.2f%%; %lld frames skipped, %lld keyframe requests; ",
                  n, fps / count, latency / count, worst95, quickestPing / 10.0, loss / count, worstLoss, static_cast<long long>(skipped),
                  static_cast<long long>(requests));
    std::string line = std::string(buffer) + "network: ";
    // At most four different paths are named, in the order they first appeared.
    for (std::size_t i = 0; i < paths.size() && i < 4; ++i) line += (i ? " | " : "") + paths[i];
    return line;
}

}  // namespace vorlane
