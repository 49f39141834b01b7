#pragma once

// Which interface names stand for the Mac's own wired, wireless and cellular
// links. The defaults are the Mac's names; a network of another naming (a test
// namespace, another system) gives its own.

#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

struct InterfaceNames {
    std::vector<std::string> wiredAndWireless = {"en"};
    std::vector<std::string> cellular = {"pdp_ip"};

    bool isWiredOrWireless(std::string_view name) const { return matches(wiredAndWireless, name); }
    bool isCellular(std::string_view name) const { return matches(cellular, name); }

private:
    static bool matches(const std::vector<std::string>& prefixes, std::string_view name) {
        for (const auto& prefix : prefixes)
            if (name.substr(0, prefix.size()) == prefix) return true;
        return false;
    }
};

}  // namespace ostrel
