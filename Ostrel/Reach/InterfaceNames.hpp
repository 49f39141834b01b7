#pragma once

// Which interfaces stand for the machine's own wired, wireless and cellular
// links. What the kernel says of a link comes first; the names are the rule
// where it says nothing or calls a link virtual. The default names are the
// Mac's; a network of another naming (a test namespace) gives its own.

#include "Platform/Network/Interfaces.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

struct InterfaceNames {
    std::vector<std::string> wiredAndWireless = {"en"};
    std::vector<std::string> cellular = {"pdp_ip"};

    bool isWiredOrWireless(std::string_view name) const { return matches(wiredAndWireless, name); }
    bool isWiredOrWireless(const platform::InterfaceAddress& entry) const {
        return entry.link == platform::LinkKind::wired || entry.link == platform::LinkKind::wireless ||
               isWiredOrWireless(entry.name);
    }
    bool isCellular(std::string_view name) const { return matches(cellular, name); }

private:
    static bool matches(const std::vector<std::string>& prefixes, std::string_view name) {
        for (const auto& prefix : prefixes)
            if (name.substr(0, prefix.size()) == prefix) return true;
        return false;
    }
};

}  // namespace ostrel
