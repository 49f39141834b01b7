/*
 * Sends the host log into a temporary file and reads it back as lines, so tests can compare
 * messages without the time. One file handle serves for writing and reading, so a read has to
 * flush, rewind and finally return to the end.
 */
#pragma once

// Collects the host log's lines (without their time stamps) while alive.

#include "Vorlane/Server/Log.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace reach2_test {

class LogCapture {
public:
    LogCapture() : file_(std::tmpfile()) { vorlane::setLogFile(file_); }
    ~LogCapture() {
        // The log must let go of the file before it is closed, or a later message would be written
        // to a closed handle.
        vorlane::setLogFile(nullptr);
        std::fclose(file_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Every line so far, "[HH:mm:ss.SSS] " cut off.
    std::vector<std::string> lines() const {
        std::fflush(file_);
        std::rewind(file_);
        std::vector<std::string> out;
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, file_)) {
            std::string line(buffer);
            if (!line.empty() && line.back() == '\n') line.pop_back();
            // "[12:00:00.000] ready" becomes "ready"; a line without such a start is kept whole.
            if (const auto close = line.find("] "); line.starts_with("[") && close != std::string::npos)
                line.erase(0, close + 2);
            out.push_back(std::move(line));
        }
        // Puts the shared position back at the end, where the log's next line belongs.
        std::fseek(file_, 0, SEEK_END);
        return out;
    }
    // Lines since the last call of taken().
    std::vector<std::string> taken() {
        auto all = lines();
        std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(seen_, all.size())),
                                       all.end());
        seen_ = all.size();
        return fresh;
    }

private:
    std::FILE* file_;
    // How many lines taken() has handed out. lines() leaves it alone, so looking at everything
    // doesn't use anything up.
    std::size_t seen_ = 0;
};

}  // namespace reach2_test
