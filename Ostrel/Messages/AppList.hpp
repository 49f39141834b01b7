#pragma once

#include "Ostrel/Json/Json.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// The host's answer to an apps request. Character counts are user-perceived
// characters.
struct AppList {
    static constexpr std::size_t maxApps = 400;
    static constexpr std::size_t maxText = 120;
    static constexpr std::size_t maxProblem = 300;

    struct Entry {
        std::string id;  // bundle identifier; the client's app choice names it
        std::string name;
        bool isRunning = false;

        static std::optional<Entry> fromJson(const Json::Value& value);
        Json::Value toJson() const;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    std::uint16_t requestID = 0;
    std::vector<Entry> apps;
    std::optional<std::string> problem;

    bool isValid() const;

    static std::optional<AppList> fromJson(const Json::Value& value);
    Json::Value toJson() const;
    friend bool operator==(const AppList&, const AppList&) = default;
};

}  // namespace ostrel
