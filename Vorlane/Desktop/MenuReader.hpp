#pragma once

// What the session asks of the front app's menus: one level listed, a search
// over all items by title, an item pressed. The reader answers in the
// protocol's menu records; it is called on the menus queue only.

#include "Ostrel/Messages/MenuReply.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace vorlane {

class MenuReader {
public:
    virtual ~MenuReader() = default;
    // The entries of the menu bar (empty path) or of the sub-menu at the path.
    virtual ostrel::MenuReply list(std::uint16_t requestID, const std::vector<std::uint8_t>& path) = 0;
    // The items anywhere in the menus whose title contains the query.
    virtual ostrel::MenuReply search(std::uint16_t requestID, const std::string& query) = 0;
    // Presses the item at the path when its title still is `expectedTitle`;
    // true when the press was accepted.
    virtual bool perform(const std::vector<std::uint8_t>& path, const std::string& expectedTitle) = 0;
};

}  // namespace vorlane
