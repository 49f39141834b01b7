#pragma once

#include <string>

namespace tessary_test {

// How often `needle` occurs in `text` (a process's output, say).
inline int occurrences(const std::string& text, const std::string& needle) {
    int found = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++found;
    return found;
}

}  // namespace tessary_test
