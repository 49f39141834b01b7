#include "Vorlane/Server/SourceBudget.hpp"

#include <algorithm>

namespace vorlane {

SourceBudget::Place SourceBudget::placeOf(const platform::IpAddress& source) {
    const platform::IpAddress address = source.unmapped();
    const auto bytes = address.bytes();
    Place place{};
    place[0] = address.isV4() ? 4 : 6;
    std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), 8), place.begin() + 1);
    return place;
}

bool SourceBudget::refilled(const Bucket& bucket, double now) const {
    return bucket.tokens + (now - bucket.at) * settings_.perSecond >= settings_.burst;
}

bool SourceBudget::charge(const platform::IpAddress& source, double now) {
    // Places idle long enough to be full again need no memory.
    while (!recent_.empty() && refilled(recent_.back(), now)) {
        byPlace_.erase(recent_.back().place);
        recent_.pop_back();
    }

    const Place place = placeOf(source);
    auto found = byPlace_.find(place);
    if (found == byPlace_.end()) {
        if (byPlace_.size() >= settings_.capacity && !recent_.empty()) {
            byPlace_.erase(recent_.back().place);
            recent_.pop_back();
        }
        recent_.push_front(Bucket{place, settings_.burst, now});
        found = byPlace_.emplace(place, recent_.begin()).first;
    } else {
        recent_.splice(recent_.begin(), recent_, found->second);
    }

    Bucket& bucket = *found->second;
    bucket.tokens = std::min(settings_.burst, bucket.tokens + std::max(0.0, now - bucket.at) * settings_.perSecond);
    bucket.at = now;
    if (bucket.tokens < 1) return false;
    bucket.tokens -= 1;
    return true;
}

}  // namespace vorlane
