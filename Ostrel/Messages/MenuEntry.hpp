#pragma once

#include "Ostrel/Json/Json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// One item of a menu level or of a search result.
struct MenuEntry {
    std::string title;
    bool isEnabled = false;
    bool hasSubmenu = false;
    bool isSeparator = false;
    std::optional<std::string> mark;
    std::optional<std::string> shortcut;
    std::optional<std::vector<std::uint8_t>> path;  // set in search results
    std::optional<std::string> location;            // the titles of the menus that hold it

    static std::optional<MenuEntry> fromJson(const Json::Value& value);
    Json::Value toJson() const;

    friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};

}  // namespace ostrel
