#include "Ostrel/Reach/PhoneHotspot.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <string>

namespace ostrel::PhoneHotspot {

namespace {

std::atomic<bool>& relaySwitch() {
    static std::atomic<bool> offered{relayIsOfferedBy(platform::appInfo::value("TessaryRelay"))};
    return offered;
}

}  // namespace

bool isGuestAddress(ByteView address) {
    return address.size() == 4 && address[0] == 172 && address[1] == 20 && address[2] == 10 && address[3] >= 2 &&
           address[3] <= 14;
}

bool isGuest(std::span<const platform::InterfaceAddress> interfaces) {
    return std::any_of(interfaces.begin(), interfaces.end(), [](const platform::InterfaceAddress& entry) {
        return entry.up && entry.address.isV4() && isGuestAddress(entry.address.bytes());
    });
}

bool isGuest() {
    const auto interfaces = platform::interfaces::list();
    return isGuest(interfaces);
}

bool relayIsOfferedBy(const std::optional<platform::appInfo::Value>& value) {
    if (!value) return false;
    if (const auto* flag = std::get_if<bool>(&*value)) return *flag;
    std::string upper = std::get<std::string>(*value);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper == "YES";
}

bool relayIsOffered() { return relaySwitch().load(); }

void setRelayIsOffered(bool offered) { relaySwitch().store(offered); }

}  // namespace ostrel::PhoneHotspot
