#pragma once

// An in-memory datagram network for tests: machines with addresses, ports
// that cannot be shared, datagrams that travel through a test-controlled
// filter and arrive on a given executor after a set latency. Each machine
// offers the same Network interface as the real layer.

#include "Platform/Network/NetworkCore.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

class SimulatedNetwork {
public:
    struct Datagram {
        Endpoint from;
        Endpoint to;
        Bytes content;
    };
    // False drops the datagram; sees every datagram sent.
    using Filter = std::function<bool(const Datagram&)>;

    class Machine;

    // Arrivals are scheduled on `wire` (a test's MAIN, say), `latency`
    // seconds after the send.
    explicit SimulatedNetwork(Executor& wire, double latency = 0);
    ~SimulatedNetwork();

    // A machine with these addresses (at least one; IPv4 and/or IPv6). The
    // network owns it; it outlives what it made while the network lives.
    Machine& addMachine(std::vector<IpAddress> addresses);
    void setFilter(Filter filter);
    void setLatency(double seconds);

    struct State;

private:
    std::shared_ptr<State> state_;
    std::vector<std::unique_ptr<Machine>> machines_;
};

class SimulatedNetwork::Machine final : public detail::NetworkCore {
public:
    Machine(std::shared_ptr<State> state, std::vector<IpAddress> addresses);
    ~Machine() override;

    const std::vector<IpAddress>& addresses() const { return addresses_; }
    // This machine's address of that family, if it has one.
    std::optional<IpAddress> address(IpAddress::Family family) const;

    std::vector<Endpoint> resolve(std::string_view host, std::uint16_t port) override;
    std::vector<InterfaceAddress> interfaces() override;
    std::optional<IpAddress> defaultGateway() override;

    void addName(std::string name, IpAddress address);
    void setInterfaces(std::vector<InterfaceAddress> interfaces);
    void setGateway(std::optional<IpAddress> gateway);

protected:
    std::unique_ptr<detail::Transport> open(std::uint16_t port, std::optional<IpAddress::Family> only,
                                            std::error_code& error) override;

private:
    std::shared_ptr<State> state_;
    const std::vector<IpAddress> addresses_;
    std::mutex lock_;
    std::multimap<std::string, IpAddress> names_;
    std::vector<InterfaceAddress> interfaces_;
    std::optional<IpAddress> gateway_;
};

}  // namespace platform
