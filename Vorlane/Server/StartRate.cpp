#include "Vorlane/Server/StartRate.hpp"

#include <algorithm>

namespace vorlane::startRate {

namespace {

// Tenths of a rate, in 64 bits: the rate may be the largest a client asks for.
int share(int kbps, int tenths) { return static_cast<int>(std::int64_t{kbps} * tenths / 10); }

}  // namespace

Choice forClient(bool isLocal, int askedKbps, std::optional<Remembered> last) {
    if (isLocal) return {askedKbps, "client on the local network"};
    if (last && last->secondsAgo < 900) {
        const int kbps = last->kbps > 999 ? std::min(share(last->kbps, 8), askedKbps) : std::min(askedKbps, 800);
        return {kbps, "client away, a little under its last session"};
    }
    return {1500, "client away: careful start"};
}

int forSecondDisplay(int startKbps, int firstTargetKbps, int askedKbps) {
    return std::min(std::max(startKbps, share(firstTargetKbps, 7)), askedKbps);
}

int ceiling(int askedKbps, std::optional<std::int64_t> maxKbps) {
    if (maxKbps && *maxKbps < askedKbps) return static_cast<int>(*maxKbps);
    return askedKbps;
}

int floor(std::uint32_t pixelWidth, std::uint32_t pixelHeight, int ceilingKbps) {
    const std::uint64_t pixels = std::uint64_t{pixelWidth} * std::uint64_t{pixelHeight};
    int kbps = 0;
    if (pixels >= 6'250'000) kbps = 2500;
    else if (pixels < 2'000'000) kbps = 800;
    else kbps = static_cast<int>(pixels / 2500);
    return std::min(kbps, ceilingKbps);
}

}  // namespace vorlane::startRate
