#pragma once

// Collects the host log's lines while alive, so tests can compare whole lines.

#include "Vorlane/Server/Log.hpp"

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace tessary_test {

class LogCapture {
public:
    LogCapture() : file_(std::tmpfile()) { vorlane::setLogFile(file_); }
    ~LogCapture() {
        vorlane::setLogFile(nullptr);
        std::fclose(file_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Everything written so far, time stamps included.
    std::string text() const {
        std::fflush(file_);
        std::string all;
        std::rewind(file_);
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file_)) all.append(buffer, n);
        std::fseek(file_, 0, SEEK_END);
        return all;
    }

    // How often `needle` occurs in the text.
    int count(const std::string& needle) const {
        const std::string all = text();
        int found = 0;
        for (auto at = all.find(needle); at != std::string::npos; at = all.find(needle, at + needle.size())) ++found;
        return found;
    }

    // Every line so far, "[HH:mm:ss.SSS] " cut off.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        const std::string all = text();
        std::size_t start = 0;
        while (start < all.size()) {
            std::size_t end = all.find('\n', start);
            if (end == std::string::npos) end = all.size();
            std::string line = all.substr(start, end - start);
            if (const auto close = line.find("] "); line.starts_with("[") && close != std::string::npos)
                line.erase(0, close + 2);
            out.push_back(std::move(line));
            start = end + 1;
        }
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
    std::size_t seen_ = 0;
};

}  // namespace tessary_test
