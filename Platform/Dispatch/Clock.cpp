/*
 * Reads wall time and uptime as fractional seconds from the standard system and steady clocks, and
 * hands out one shared instance.
 */
#include "Platform/Dispatch/Clock.hpp"

#include <chrono>

namespace platform {

double SystemClock::wallNow() const {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double SystemClock::uptimeNow() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Clock& systemClock() {
    static SystemClock clock;
    return clock;
}

}  // namespace platform
