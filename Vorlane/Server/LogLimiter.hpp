#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vorlane {

// Holds back the log lines a client's packets cause, so that a client cannot
// flood the log: of each kind the first line is written, and then at most one
// line every `interval` seconds, telling how many like it were not shown.
// Kinds are fixed texts of the code, never outside text. Any thread.
class LogLimiter {
public:
    static constexpr double defaultInterval = 5;

    explicit LogLimiter(double interval = defaultInterval) : interval_(interval) {}

    // The line to write now, or nothing while lines of this kind are held back.
    std::optional<std::string> admit(std::string_view kind, std::string_view text, double now);
    // admit(), then the host log.
    void log(std::string_view kind, std::string_view text, double now);

private:
    struct Kind {
        double lastShown = 0;
        std::int64_t held = 0;
    };

    double interval_;
    std::mutex lock_;  // guards kinds_
    std::map<std::string, Kind, std::less<>> kinds_;
};

}  // namespace vorlane
