#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel {

// The client's question about the front app's menus: list one level, search all
// items by title, or press an item. A path's first index is into the menu bar,
// each further one into the sub-menu of the item before; empty is the bar itself.
struct MenuRequest {
    static constexpr std::size_t maxDepth = 8;
    static constexpr std::size_t maxTitleBytes = 200;

    std::uint16_t requestID = 0;
    std::vector<std::uint8_t> path;
    bool perform = false;
    // For a press, the item's title as the client saw it; for a search, the query.
    std::string expectedTitle;
    bool isSearch = false;

    friend bool operator==(const MenuRequest&, const MenuRequest&) = default;
};

}  // namespace ostrel
