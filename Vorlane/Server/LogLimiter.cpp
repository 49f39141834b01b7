/*
 * Counts the held-back lines of each kind and lets the count ride on the next line shown.
 */
#include "Vorlane/Server/LogLimiter.hpp"

#include "Vorlane/Server/Log.hpp"

namespace vorlane {

std::optional<std::string> LogLimiter::admit(std::string_view kind, std::string_view text, double now) {
    std::lock_guard guard(lock_);
    auto found = kinds_.find(kind);
    if (found == kinds_.end()) {
        kinds_.emplace(std::string(kind), Kind{now, 0});
        return std::string(text);
    }
    Kind& entry = found->second;
    // With an interval of 5 and lines at 0, 1, 2 and 5, the one at 5 is shown and tells of 2 held
    // back.
    if (now - entry.lastShown < interval_) {
        ++entry.held;
        return std::nullopt;
    }
    std::string line(text);
    if (entry.held > 0) line += " (" + std::to_string(entry.held) + " more like it not shown)";
    entry = Kind{now, 0};
    return line;
}

void LogLimiter::log(std::string_view kind, std::string_view text, double now) {
    // admit() has released its lock by now, so a slow write does not hold up other callers there.
    if (auto line = admit(kind, text, now)) vorlane::log(*line);
}

}  // namespace vorlane
