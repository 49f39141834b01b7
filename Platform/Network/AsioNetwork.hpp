#pragma once

// The real UDP layer: sockets on MAIN's event loop of an AsioDispatcher;
// handlers run on the executors the listeners and connections are started on.

#include "Platform/Dispatch/AsioDispatcher.hpp"
#include "Platform/Network/NetworkCore.hpp"

namespace platform {

class AsioNetwork final : public detail::NetworkCore {
public:
    // `dispatcher` must outlive the network.
    explicit AsioNetwork(AsioDispatcher& dispatcher);
    ~AsioNetwork() override;

    std::vector<Endpoint> resolve(std::string_view host, std::uint16_t port) override;
    std::vector<InterfaceAddress> interfaces() override;
    std::optional<IpAddress> defaultGateway() override;

protected:
    std::unique_ptr<detail::Transport> open(std::uint16_t port, std::optional<IpAddress::Family> only,
                                            std::error_code& error) override;

private:
    AsioDispatcher& dispatcher_;
};

}  // namespace platform
