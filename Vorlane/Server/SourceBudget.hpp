#pragma once

#include "Platform/Network/NetworkAddress.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>

namespace vorlane {

// The handshakes one place may start, charged before the host's budget for
// all of them, so that one source or a few cannot spend everyone's share. A
// place is an IPv4 address (whatever its port), or an IPv6 /64, the block a
// single network is given. Each has a bucket of `burst` handshakes, filled at
// `perSecond`. The table holds at most `capacity` places: one whose bucket has
// filled up again is no different from a new one and goes, and when the table
// is full the place heard from longest ago gives way. MAIN only.
class SourceBudget {
public:
    struct Settings {
        double perSecond = 2;
        double burst = 6;
        std::size_t capacity = 4096;
    };

    SourceBudget() : SourceBudget(Settings{}) {}
    explicit SourceBudget(Settings settings) : settings_(settings) {}

    // True when the place of `source` may start one more handshake at `now`
    // (seconds of uptime); the handshake is then charged.
    bool charge(const platform::IpAddress& source, double now);

    std::size_t places() const { return byPlace_.size(); }

    // The family, then the IPv4 address or the first 8 bytes of the IPv6 one.
    using Place = std::array<std::uint8_t, 9>;
    static Place placeOf(const platform::IpAddress& source);

private:
    struct Bucket {
        Place place;
        double tokens = 0;
        double at = 0;  // when `tokens` was reckoned
    };
    using Recent = std::list<Bucket>;  // most recently charged first

    bool refilled(const Bucket& bucket, double now) const;

    Settings settings_;
    Recent recent_;
    std::map<Place, Recent::iterator> byPlace_;
};

}  // namespace vorlane
