#pragma once

// The session's two-second line on what it sent, and the summary it writes at
// its end of how the client saw it.

#include "Ostrel/Media/ClientReport.hpp"
#include "Vorlane/Session/VideoSendPath.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorlane {

// What the sound sender counted over the same period.
struct SoundCounters {
    std::int64_t packetsSent = 0;
    float peak = 0;
    std::int64_t problems = 0;
};

inline constexpr double statisticsPeriod = 2.0;

// The line for one period, or nothing when no frame and no sound went out (a
// parked or idle session stays quiet).
std::optional<std::string> statisticsLine(const SendCounters& counters, const std::optional<SoundCounters>& sound);

// The end summary over the usable reports (a frame rate above 0 and the
// clocks compared), or nothing with two or fewer.
std::optional<std::string> endSummary(const std::vector<ostrel::ClientReport>& reports);

}  // namespace vorlane
