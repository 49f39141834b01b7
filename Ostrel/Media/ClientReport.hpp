#pragma once

#include "Ostrel/Wire/ByteReader.hpp"
#include "Ostrel/Wire/ByteWriter.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// How the stream arrives at the client, sent every few seconds. Latencies and
// round trips are tenths of a millisecond, loss parts per ten thousand.
struct ClientReport {
    static constexpr std::size_t maxPathLength = 60;
    static constexpr std::uint16_t maxLoss = 10000;

    std::uint16_t framesPerSecond = 0;
    std::uint16_t latencyAverageTenths = 0;
    std::uint16_t latency95thTenths = 0;
    std::uint16_t roundTripMinTenths = 0;
    std::uint16_t roundTripMaxTenths = 0;
    std::uint16_t lossPer10000 = 0;
    std::uint16_t skippedFrames = 0;
    std::uint16_t keyframeRequests = 0;
    std::uint32_t receivedKbps = 0;
    bool clockSynced = false;
    std::string path;  // the kind of network path

    ClientReport() = default;
    // Cuts the loss to 10000 and cleans the path.
    ClientReport(std::uint16_t framesPerSecond, std::uint16_t latencyAverageTenths, std::uint16_t latency95thTenths,
                 std::uint16_t roundTripMinTenths, std::uint16_t roundTripMaxTenths, std::uint16_t lossPer10000,
                 std::uint16_t skippedFrames, std::uint16_t keyframeRequests, std::uint32_t receivedKbps,
                 bool clockSynced, std::string_view path);

    // Milliseconds as a count of tenths: 0 for values not above 0 or not finite,
    // at most 65535, rounded half away from zero.
    static std::uint16_t tenths(double milliseconds);

    void write(ByteWriter& writer) const;
    static std::optional<ClientReport> read(ByteReader& reader);

    friend bool operator==(const ClientReport&, const ClientReport&) = default;

private:
    // Only letters, digits and " _-.,+/()", at most 60 of them.
    static std::string clean(std::string_view path);
};

}  // namespace ostrel
