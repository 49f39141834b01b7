#pragma once

#include "Ostrel/Json/Json.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// The host's answer to a windows request, front to back. Character counts are
// user-perceived characters.
struct WindowList {
    static constexpr std::size_t maxWindows = 40;
    static constexpr std::size_t maxTextLength = 120;
    static constexpr std::size_t maxProblem = 300;

    struct Entry {
        std::uint32_t id = 0;  // the window's number on the Mac
        std::string app;
        std::string title;
        std::uint16_t width = 0;  // points
        std::uint16_t height = 0;

        static std::optional<Entry> fromJson(const Json::Value& value);
        Json::Value toJson() const;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    std::uint16_t requestID = 0;
    std::vector<Entry> windows;
    std::optional<std::string> problem;

    bool isValid() const;

    static std::optional<WindowList> fromJson(const Json::Value& value);
    Json::Value toJson() const;
    friend bool operator==(const WindowList&, const WindowList&) = default;
};

}  // namespace ostrel
