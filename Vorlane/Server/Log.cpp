/*
 * Builds each log line in full, time first, and then writes it under one lock shared by all
 * outputs, so that the lock is held for the writes alone.
 */
#include "Vorlane/Server/Log.hpp"

#include "Ostrel/Text/Text.hpp"

#include <chrono>
#include <ctime>
#include <mutex>
#include <string>

namespace vorlane {
namespace {

// A static inside a function is built at first use, so logging works even from the constructors of
// other globals.
std::mutex& logLock() {
    static std::mutex lock;
    return lock;
}

std::FILE*& logFile() {
    static std::FILE* file = nullptr;
    return file;
}

// Local time of day as HH:mm:ss.SSS.
std::string timeOfDay() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    // The time takes 12 characters and the terminator one more.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));
    return buffer;
}

std::string formatted(std::string_view text) {
    std::string line;
    // The 16 covers the opening bracket, 12 characters of time, the closing bracket with its
    // space, and the newline.
    line.reserve(text.size() + 16);
    line += '[';
    line += timeOfDay();
    line += "] ";
    line += text;
    line += '\n';
    return line;
}

}  // namespace

std::string outsideText(std::string_view text) { return ostrel::Text::escapedForLog(text); }

void setLogFile(std::FILE* file) {
    std::lock_guard lock(logLock());
    logFile() = file;
}

void logToStandardError(std::string_view text) {
    const std::string line = formatted(text);
    std::lock_guard lock(logLock());
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void log(std::string_view text) {
    const std::string line = formatted(text);
    std::lock_guard lock(logLock());
    std::fwrite(line.data(), 1, line.size(), stdout);
    if (std::FILE* file = logFile()) {
        std::fwrite(line.data(), 1, line.size(), file);
        // Flushed at each line, so that the file has it even if the process dies right after.
        std::fflush(file);
    }
}

}  // namespace vorlane
