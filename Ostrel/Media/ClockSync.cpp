/*
 * Estimates how far the host's clock is from the client's out of ping replies, and uses that to
 * tell the age of a host timestamp. add() keeps a sliding window of samples, dropping the oldest
 * beyond the capacity, and age() relies on the one with the shortest round trip in that window.
 */
#include "Ostrel/Media/ClockSync.hpp"

#include <algorithm>
#include <limits>

namespace ostrel {
namespace {
constexpr std::uint64_t limit = std::uint64_t{1} << 63;
}

ClockSync::ClockSync(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

std::optional<ClockSync::Sample> ClockSync::add(const Pong& pong, std::uint64_t receivedNanos) {
    const auto a = pong.clientSentNanos;
    const auto b = pong.hostReceivedNanos;
    const auto c = pong.hostSentNanos;
    const auto e = receivedNanos;
    if (a >= limit || b >= limit || c >= limit || e >= limit) return std::nullopt;
    if (e < a || c < b) return std::nullopt;
    // Below 2^63 every value and difference fits a signed 64-bit integer.
    const auto sa = static_cast<std::int64_t>(a), sb = static_cast<std::int64_t>(b);
    const auto sc = static_cast<std::int64_t>(c), se = static_cast<std::int64_t>(e);
    // The time the host held the ping, sc - sb, is taken out. Sent at 1000, received at 5100,
    // answered at 5150 and back at 1250 gives 250 - 50 = 200.
    const std::int64_t roundTrip = (se - sa) - (sc - sb);
    if (roundTrip < 0 || roundTrip > maxRoundTripNanos) return std::nullopt;
    // Each difference is halved before the sum so that the sum cannot overflow. With the same
    // times: 3900 / 2 + 4100 / 2 = 4000.
    const Sample sample{roundTrip, (sc - se) / 2 + (sb - sa) / 2};
    samples_.push_back(sample);
    while (samples_.size() > capacity_) samples_.pop_front();
    return sample;
}

std::optional<ClockSync::Sample> ClockSync::best() const {
    if (samples_.empty()) return std::nullopt;
    // min_element keeps the first of equal ones, which is the oldest.
    return *std::min_element(samples_.begin(), samples_.end(),
                             [](const Sample& x, const Sample& y) { return x.roundTripNanos < y.roundTripNanos; });
}

std::optional<ClockSync::Sample> ClockSync::latest() const {
    if (samples_.empty()) return std::nullopt;
    return samples_.back();
}

std::optional<std::uint64_t> ClockSync::age(std::uint64_t hostNanos, std::uint64_t localNanos) const {
    const auto sample = best();
    if (!sample || hostNanos >= limit || localNanos >= limit) return std::nullopt;
    const std::int64_t difference = static_cast<std::int64_t>(localNanos) - static_cast<std::int64_t>(hostNanos);
    std::int64_t age = 0;
    if (__builtin_add_overflow(difference, sample->offsetNanos, &age)) {
        // Only a large positive sum overflows here; it still fits unsigned.
        if (sample->offsetNanos < 0) return 0;
        // Both addends are below 2^63 here, so the unsigned sum cannot wrap.
        return static_cast<std::uint64_t>(difference) + static_cast<std::uint64_t>(sample->offsetNanos);
    }
    // An imprecise offset can place the host time slightly in the future; that counts as age 0.
    return age < 0 ? 0 : static_cast<std::uint64_t>(age);
}

}  // namespace ostrel
