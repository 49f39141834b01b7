/*
 * Turns a list of interface addresses into the path a monitor reports: interfaces that are up,
 * each name once, with prohibited types removed. LiveMonitor posts a single task to its executor,
 * which reads the system's list and passes it through pathOf(), where typeOf() classifies each
 * entry.
 */
#include "Platform/Network/PathMonitor.hpp"

#include <algorithm>
#include <atomic>
#include <filesystem>

namespace platform::pathMonitor {

namespace {

bool startsWith(const std::string& name, std::string_view prefix) { return name.rfind(prefix, 0) == 0; }

bool isVirtualTunnel(const std::string& name) {
    // Takes lookup errors without throwing; a failed lookup counts as no tunnel file.
    std::error_code ignored;
    // tun/tap devices carry a tun_flags file; WireGuard has its own type.
    if (std::filesystem::exists("/sys/class/net/" + name + "/tun_flags", ignored)) return true;
    return startsWith(name, "wg");
}

class LiveMonitor final : public PathMonitor, public std::enable_shared_from_this<LiveMonitor> {
public:
    explicit LiveMonitor(std::vector<InterfaceType> prohibited) : prohibited_(std::move(prohibited)) {}

    void start(Executor& executor, UpdateHandler handler) override {
        // Only the first start() has an effect, even after cancel().
        if (started_.exchange(true)) return;
        auto self = shared_from_this();
        // The task holds the monitor alive until it has run, and reads the interfaces then, not at
        // the time of start().
        executor.post([self, handler = std::move(handler)] {
            // Checked on the executor, so a cancel() made before the task runs still suppresses
            // the report.
            if (self->cancelled_) return;
            handler(pathOf(interfaces::list(), self->prohibited_));
        });
    }

    void cancel() override { cancelled_ = true; }

private:
    std::vector<InterfaceType> prohibited_;
    std::atomic<bool> started_{false};
    std::atomic<bool> cancelled_{false};
};

}  // namespace

InterfaceType typeOf(const InterfaceAddress& entry) {
    if (entry.loopback) return InterfaceType::loopback;
    // Tested before the link kind, so a tunnel is not taken for wired.
    if (entry.pointToPoint || isVirtualTunnel(entry.name)) return InterfaceType::other;
    if (entry.link == LinkKind::wireless) return InterfaceType::wifi;
    return InterfaceType::wiredEthernet;
}

NetworkPath pathOf(const std::vector<InterfaceAddress>& interfaces, const std::vector<InterfaceType>& prohibited) {
    NetworkPath path;
    for (const auto& entry : interfaces) {
        if (!entry.up) continue;
        // The list may hold several entries for a name: eth0 twice and wlan0 once give eth0,
        // wlan0. The first entry that is up sets the type.
        const bool seen = std::any_of(path.availableInterfaces.begin(), path.availableInterfaces.end(),
                                      [&](const NetworkInterface& known) { return known.name == entry.name; });
        if (seen) continue;
        const auto type = typeOf(entry);
        if (std::find(prohibited.begin(), prohibited.end(), type) != prohibited.end()) continue;
        path.availableInterfaces.push_back({entry.name, type});
    }
    return path;
}

std::shared_ptr<PathMonitor> make(std::vector<InterfaceType> prohibited) {
    return std::make_shared<LiveMonitor>(std::move(prohibited));
}

}  // namespace platform::pathMonitor
