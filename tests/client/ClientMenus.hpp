#pragma once

// The scripted client's use of the front app's menus: the whole menu tree
// listed, a search, or an item chosen by its titles ("File>Export>PDF"),
// each reply's entries printed as they come.

#include "Ostrel/Messages/MenuReply.hpp"
#include "Ostrel/Wire/Packet.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessary_client {

class ClientMenus {
public:
    struct Asked {
        bool listAll = false;
        std::optional<std::string> search;
        std::optional<std::string> choose;  // titles joined with ">"
    };

    ClientMenus(Asked asked, std::function<void(const ostrel::Packet&)> send);

    bool wanted() const { return asked_.listAll || asked_.search || asked_.choose; }
    // The first requests, once the session streams.
    void start();
    void reply(const ostrel::MenuReply& reply);

    // One entry as a line: its path, title, mark, shortcut and state.
    static std::string describe(const ostrel::MenuEntry& entry, const std::vector<std::uint8_t>& path);

private:
    void list(const std::vector<std::uint8_t>& path);

    Asked asked_;
    std::function<void(const ostrel::Packet&)> send_;
    std::vector<std::string> titles_;  // of the item to choose
    bool started_ = false;
    std::uint16_t nextID_ = 1;
    std::optional<std::uint16_t> searchID_;
};

}  // namespace tessary_client
