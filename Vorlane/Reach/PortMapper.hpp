#pragma once

// Keeps the host's UDP port open on the router by NAT-PMP while the user wants
// it ("openRouterPort", or "--open-router-port"), renews the mapping at half the
// lifetime the router granted, closes it when no longer wanted, and keeps the
// outside endpoint the router reports. The exchanges block on sockets and run
// on the task pool; everything else runs on MAIN.

#include "Ostrel/Reach/NATPMP.hpp"
#include "Ostrel/Reach/OutsideEndpoint.hpp"
#include "Platform/Store/Defaults.hpp"
#include "Platform/Dispatch/Dispatch.hpp"
#include "Vorlane/Reach/NetworkReport.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vorlane {

class PortMapper : public std::enable_shared_from_this<PortMapper> {
public:
    static constexpr std::uint32_t lifetimeAsked = 3600;
    // How soon to try again while no mapping is held.
    static constexpr double retryWithoutMapping = 1800;

    // `defaults` may be null (the wish is then only "--open-router-port").
    // The exchanges run on `exchanges`, the task pool when none is given.
    static std::shared_ptr<PortMapper> make(std::uint16_t port, platform::Dispatcher& dispatcher,
                                            const platform::Defaults* defaults,
                                            platform::Executor* exchanges = nullptr);
    PortMapper(const PortMapper&) = delete;
    PortMapper& operator=(const PortMapper&) = delete;
    ~PortMapper();

    // Brings the mapper in line with the wish; MAIN.
    void apply();

    std::uint16_t port() const { return port_; }
    const std::optional<ostrel::OutsideEndpoint>& mapped() const { return mapped_; }
    // While the mapping is wanted, the renewal or retry is scheduled.
    bool isRenewing() const { return renewing_; }
    // Called on MAIN each time `mapped` changes.
    std::function<void()> onChange;

private:
    struct Outcome {
        bool noGateway = false;
        bool gatewayFromOption = false;
        std::optional<NetworkReport::RouterAnswer> mapping;
        std::optional<NetworkReport::RouterAnswer> address;
    };

    PortMapper(std::uint16_t port, platform::Dispatcher& dispatcher, const platform::Defaults* defaults,
               platform::Executor& exchanges);
    bool wanted() const;
    void ask(std::uint32_t lifetime, bool isRemap = false);
    void answered(std::uint64_t exchange, std::uint32_t lifetime, bool isRemap, const Outcome& outcome);
    void settle(std::optional<ostrel::OutsideEndpoint> value, const std::string& note);
    void scheduleRenewal(double seconds);

    const std::uint16_t port_;
    platform::Dispatcher& dispatcher_;
    const platform::Defaults* defaults_;
    platform::Executor& exchanges_;
    bool renewing_ = false;
    std::shared_ptr<platform::Scheduled> renewal_;
    std::optional<ostrel::OutsideEndpoint> mapped_;
    // Only the answer of the latest exchange is settled; earlier ones are
    // superseded, so off-then-on cannot end on a stale answer.
    std::uint64_t latestExchange_ = 0;
    bool openingInFlight_ = false;
};

}  // namespace vorlane
