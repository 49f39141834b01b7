/*
 * Turns a client's stream report into bytes and back: eight 16-bit fields, a 32-bit rate, one flag
 * byte, then the path up to the end of the input. The constructor clamps the loss and filters the
 * path, while read() refuses a loss or path length that is out of range and filters just the
 * path's characters. The path carries no length of its own, so nothing can follow it in the same
 * buffer.
 */
#include "Ostrel/Media/ClientReport.hpp"

#include "Ostrel/Text/Text.hpp"

#include <algorithm>
#include <cmath>

namespace ostrel {

ClientReport::ClientReport(std::uint16_t framesPerSecond, std::uint16_t latencyAverageTenths,
                           std::uint16_t latency95thTenths, std::uint16_t roundTripMinTenths,
                           std::uint16_t roundTripMaxTenths, std::uint16_t lossPer10000, std::uint16_t skippedFrames,
                           std::uint16_t keyframeRequests, std::uint32_t receivedKbps, bool clockSynced,
                           std::string_view path)
    : framesPerSecond(framesPerSecond),
      latencyAverageTenths(latencyAverageTenths),
      latency95thTenths(latency95thTenths),
      roundTripMinTenths(roundTripMinTenths),
      roundTripMaxTenths(roundTripMaxTenths),
      lossPer10000(std::min(lossPer10000, maxLoss)),
      skippedFrames(skippedFrames),
      keyframeRequests(keyframeRequests),
      receivedKbps(receivedKbps),
      clockSynced(clockSynced),
      path(clean(path)) {}

std::uint16_t ClientReport::tenths(double milliseconds) {
    if (!std::isfinite(milliseconds) || milliseconds <= 0) return 0;
    // The cap comes before the cast because converting a double beyond the 16-bit range is
    // undefined. 1.25 ms gives 12.5 and rounds to 13; 7000 ms would be 70000 and becomes 65535.
    return static_cast<std::uint16_t>(std::round(std::min(milliseconds * 10, 65535.0)));
}

std::string ClientReport::clean(std::string_view path) {
    static constexpr std::string_view allowed =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 _-.,+/()";
    std::string out;
    for (const char c : path) {
        // The limit counts kept characters, so dropped ones use up none of it.
        if (out.size() == maxPathLength) break;
        // Every allowed character is one ASCII byte, so the bytes of any other
        // character never match and drop out whole.
        if (allowed.find(c) != std::string_view::npos) out += c;
    }
    return out;
}

void ClientReport::write(ByteWriter& writer) const {
    for (const auto v : {framesPerSecond, latencyAverageTenths, latency95thTenths, roundTripMinTenths,
                         roundTripMaxTenths, lossPer10000, skippedFrames, keyframeRequests}) {
        writer.u16(v);
    }
    writer.u32(receivedKbps);
    writer.u8(clockSynced ? 1 : 0);
    writer.bytes(Text::bytesOf(path));
}

std::optional<ClientReport> ClientReport::read(ByteReader& reader) {
    ClientReport report;
    // Must list the fields in the order write() sends them, since nothing in the bytes names a
    // field.
    for (auto* field : {&report.framesPerSecond, &report.latencyAverageTenths, &report.latency95thTenths,
                        &report.roundTripMinTenths, &report.roundTripMaxTenths, &report.lossPer10000,
                        &report.skippedFrames, &report.keyframeRequests}) {
        const auto v = reader.u16();
        if (!v) return std::nullopt;
        *field = *v;
    }
    if (report.lossPer10000 > maxLoss) return std::nullopt;
    const auto kbps = reader.u32();
    const auto synced = reader.u8();
    if (!kbps || !synced || *synced > 1) return std::nullopt;
    report.receivedKbps = *kbps;
    report.clockSynced = *synced == 1;
    // Measures the raw bytes before cleaning: 61 bytes are refused even if clean() would have
    // dropped some.
    if (reader.remaining() > maxPathLength) return std::nullopt;
    const auto path = Text::decodeUtf8(reader.rest());
    if (!path) return std::nullopt;
    report.path = clean(*path);
    return report;
}

}  // namespace ostrel
