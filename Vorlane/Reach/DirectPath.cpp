#include "Vorlane/Reach/DirectPath.hpp"

#include "Ostrel/Reach/IPv6Kind.hpp"

#include <mutex>

namespace vorlane::Direct {


namespace {

// Meant to be used from one serial queue; the lock keeps a stray caller safe.
struct Remembered {
    std::mutex lock;
    std::optional<platform::NetworkInterface> interface;
};

Remembered& remembered() {
    static Remembered instance;
    return instance;
}

struct Search {
    bool done = false;
    std::shared_ptr<platform::PathMonitor> monitor;
    std::shared_ptr<platform::Scheduled> timeout;
    InterfaceCompletion completion;

    void finish(std::optional<platform::NetworkInterface> found) {
        if (done) return;
        done = true;
        // The monitor's handler and the timer hold this search: let go of both.
        monitor->cancel();
        monitor.reset();
        if (timeout) timeout->cancel();
        timeout.reset();
        setOutsideInterface(found);
        auto call = std::move(completion);
        call(std::move(found));
    }
};

}  // namespace

std::optional<platform::NetworkInterface> outsideInterface() {
    auto& r = remembered();
    std::lock_guard guard(r.lock);
    return r.interface;
}

void setOutsideInterface(std::optional<platform::NetworkInterface> interface) {
    auto& r = remembered();
    std::lock_guard guard(r.lock);
    r.interface = std::move(interface);
}

platform::UdpParameters parameters(std::optional<std::uint16_t> localPort, bool avoidingTunnels, bool v6) {
    platform::UdpParameters result;
    result.allowLocalEndpointReuse = true;
    result.ipVersion = v6 ? platform::IpVersion::v6 : platform::IpVersion::v4;
    if (localPort) {
        const auto any = v6 ? platform::IpAddress::v6({}) : platform::IpAddress::v4({});
        result.requiredLocalEndpoint = platform::Endpoint{any, *localPort};
    }
    if (avoidingTunnels) {
        result.prohibitedInterfaceTypes.push_back(platform::InterfaceType::other);
        if (auto outside = outsideInterface()) result.requiredInterface = std::move(outside);
    }
    return result;
}

std::optional<std::string> globalIPv6(std::span<const platform::InterfaceAddress> interfaces,
                                      const ostrel::InterfaceNames& names) {
    for (const auto& entry : interfaces) {
        if (!entry.address.isV6() || !entry.up || entry.loopback) continue;
        if (!names.isWiredOrWireless(entry) && !names.isCellular(entry.name)) continue;
        if (ostrel::ipv6Kind(entry.address.bytes()) != ostrel::IPv6Kind::global) continue;
        return entry.address.text();
    }
    return std::nullopt;
}

std::optional<std::string> globalIPv6(const ostrel::InterfaceNames& names) {
    const auto interfaces = platform::interfaces::list();
    return globalIPv6(interfaces, names);
}

void findOutsideInterface(platform::Executor& queue, InterfaceCompletion completion,
                          std::shared_ptr<platform::PathMonitor> monitor) {
    if (!monitor) monitor = platform::pathMonitor::make({platform::InterfaceType::other});
    auto search = std::make_shared<Search>();
    search->monitor = monitor;
    search->completion = std::move(completion);
    monitor->start(queue, [search](const platform::NetworkPath& path) {
        // Finishing lets the monitor drop this handler; keep the search alive.
        const auto keep = search;
        for (const auto& candidate : path.availableInterfaces) {
            if (candidate.type != platform::InterfaceType::other && candidate.type != platform::InterfaceType::loopback)
                return keep->finish(candidate);
        }
        keep->finish(std::nullopt);
    });
    search->timeout = queue.postAfter(1.0, [search] { search->finish(std::nullopt); });
}

}  // namespace vorlane::Direct
