#pragma once

#include "Ostrel/Json/Json.hpp"
#include "Ostrel/Messages/MenuEntry.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// The host's answer to a menu request.
struct MenuReply {
    std::uint16_t requestID = 0;
    std::string appName;             // empty when there is no front app or it cannot be read
    std::vector<std::uint8_t> path;  // empty for the menu bar and for search results
    std::vector<MenuEntry> entries;
    std::optional<std::string> problem;  // a sentence for the user when the menus cannot be read

    static std::optional<MenuReply> fromJson(const Json::Value& value);
    Json::Value toJson() const;

    friend bool operator==(const MenuReply&, const MenuReply&) = default;
};

}  // namespace ostrel
