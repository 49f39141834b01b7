/*
 * Carries datagrams between in-memory machines whose bound ports sit in one shared State. A send
 * is checked and filtered on the caller's thread, then scheduled on the wire executor, which looks
 * up the receiving machine and port only on arrival and calls the port's sink. Machines,
 * transports and State are tied by shared pointers, while datagrams in flight hold State weakly.
 * The lock of State and that of a Bound are taken one after the other, never nested.
 */
#include "Platform/Network/SimulatedNetwork.hpp"

#include <algorithm>
#include <set>

namespace platform {

namespace {

// A bound port on a machine; shared between its transport and arrivals in
// flight.
struct Bound {
    std::mutex lock;
    bool closed = false;
    detail::Transport::Sink sink;
};

}  // namespace

struct SimulatedNetwork::State {
    explicit State(Executor& wireExecutor, double delay) : wire(wireExecutor), latency(delay) {}

    Executor& wire;
    std::mutex lock;
    double latency;
    Filter filter;
    // Bound ports by machine and number.
    std::map<std::pair<const Machine*, std::uint16_t>, std::shared_ptr<Bound>> ports;
    std::vector<const Machine*> machines;

    // Needs the lock held by the caller. The address is compared in plain form, as addMachine()
    // stores it; if two machines share an address, the one added first gets the datagram.
    const Machine* owner(const IpAddress& address) const {
        const IpAddress plain = address.unmapped();
        for (const Machine* machine : machines) {
            const auto& list = machine->addresses();
            if (std::find(list.begin(), list.end(), plain) != list.end()) return machine;
        }
        return nullptr;
    }
};

namespace {

class SimulatedTransport final : public detail::Transport {
public:
    SimulatedTransport(std::shared_ptr<SimulatedNetwork::State> state, const SimulatedNetwork::Machine& machine,
                       std::uint16_t port, std::optional<IpAddress::Family> only, std::shared_ptr<Bound> bound)
        : state_(std::move(state)), machine_(machine), port_(port), only_(only), bound_(std::move(bound)) {}
    ~SimulatedTransport() override { close(); }

    std::uint16_t localPort() const override { return port_; }
    bool reaches(IpAddress::Family family) const override { return !only_ || *only_ == family; }

    // The failure sink is ignored: a simulated port does not fail by itself.
    void begin(Sink sink, FailureSink) override {
        std::lock_guard lock(bound_->lock);
        bound_->sink = std::move(sink);
    }

    std::error_code sendTo(const Endpoint& to, ByteView datagram) override {
        const Endpoint target{to.address.unmapped(), to.port};
        {
            std::lock_guard lock(bound_->lock);
            if (bound_->closed) return std::make_error_code(std::errc::not_connected);
        }
        if (!reaches(target.address.family())) return std::make_error_code(std::errc::address_family_not_supported);
        // The source is the machine's first address of the target's family. A listener's port
        // reaches both families, so on a machine with IPv4 only, a send to IPv6 gets past the
        // check above and ends here.
        const auto from = machine_.address(target.address.family());
        if (!from) return std::make_error_code(std::errc::network_unreachable);
        SimulatedNetwork::Datagram sent{Endpoint{*from, port_}, target, Bytes(datagram.begin(), datagram.end())};
        // Copied out so the filter runs without the lock and may itself call setFilter() or
        // setLatency().
        SimulatedNetwork::Filter filter;
        double latency = 0;
        {
            std::lock_guard lock(state_->lock);
            filter = state_->filter;
            latency = state_->latency;
        }
        // A filtered datagram still reports success, as a sender over UDP would not learn of the
        // loss.
        if (filter && !filter(sent)) return {};
        std::weak_ptr<SimulatedNetwork::State> weak = state_;
        // The latency is fixed at the send, the receiver at arrival. With a latency of 0.5, a port
        // bound 0.3 seconds after the send still gets the datagram, and one closed by then does
        // not.
        state_->wire.postAfter(latency, [weak, sent = std::move(sent)]() mutable {
            auto state = weak.lock();
            if (!state) return;
            std::shared_ptr<Bound> bound;
            {
                std::lock_guard lock(state->lock);
                const auto* machine = state->owner(sent.to.address);
                if (!machine) return;  // nobody there: lost, as UDP would be
                auto found = state->ports.find({machine, sent.to.port});
                if (found == state->ports.end()) return;
                bound = found->second;
            }
            // The sink is copied and called with no lock held, since it runs into the router,
            // which may close this very port. It is empty until begin(), and such arrivals are
            // lost.
            detail::Transport::Sink sink;
            {
                std::lock_guard lock(bound->lock);
                if (bound->closed) return;
                sink = bound->sink;
            }
            if (sink) sink(sent.from, std::move(sent.content));
        });
        return {};
    }

    // Runs again from the router's and the transport's destructors; the closed flag makes the
    // repeats return before they touch machine_, which may be gone by then.
    void close() override {
        {
            std::lock_guard lock(bound_->lock);
            if (bound_->closed) return;
            bound_->closed = true;
            bound_->sink = nullptr;
        }
        // Removing the entry frees the number for a new open(). An arrival that already holds the
        // Bound sees the closed flag instead.
        std::lock_guard lock(state_->lock);
        auto found = state_->ports.find({&machine_, port_});
        if (found != state_->ports.end() && found->second == bound_) state_->ports.erase(found);
    }

private:
    std::shared_ptr<SimulatedNetwork::State> state_;
    const SimulatedNetwork::Machine& machine_;
    const std::uint16_t port_;
    const std::optional<IpAddress::Family> only_;
    std::shared_ptr<Bound> bound_;
};

}  // namespace

SimulatedNetwork::SimulatedNetwork(Executor& wire, double latency)
    : state_(std::make_shared<State>(wire, latency)) {}

// Members are destroyed in reverse order, so the machines close their ports before the network
// lets go of State.
SimulatedNetwork::~SimulatedNetwork() = default;

SimulatedNetwork::Machine& SimulatedNetwork::addMachine(std::vector<IpAddress> addresses) {
    for (auto& address : addresses) address = address.unmapped();
    // Held by unique_ptr, so the returned reference stays valid when the vector grows.
    machines_.push_back(std::make_unique<Machine>(state_, std::move(addresses)));
    std::lock_guard lock(state_->lock);
    state_->machines.push_back(machines_.back().get());
    return *machines_.back();
}

// Applies to later sends; datagrams already in flight have passed the filter.
void SimulatedNetwork::setFilter(Filter filter) {
    std::lock_guard lock(state_->lock);
    state_->filter = std::move(filter);
}

void SimulatedNetwork::setLatency(double seconds) {
    std::lock_guard lock(state_->lock);
    state_->latency = seconds;
}

SimulatedNetwork::Machine::Machine(std::shared_ptr<State> state, std::vector<IpAddress> addresses)
    : state_(std::move(state)), addresses_(std::move(addresses)) {}

SimulatedNetwork::Machine::~Machine() {
    // Has to come first: transports refer to this machine, and a connection held elsewhere can
    // keep one alive beyond it. Once closed, they no longer use the reference.
    closeAll();
    std::lock_guard lock(state_->lock);
    std::erase(state_->machines, this);
}

std::optional<IpAddress> SimulatedNetwork::Machine::address(IpAddress::Family family) const {
    for (const auto& address : addresses_)
        if (address.family() == family) return address;
    return std::nullopt;
}

std::unique_ptr<detail::Transport> SimulatedNetwork::Machine::open(std::uint16_t port,
                                                                   std::optional<IpAddress::Family> only,
                                                                   std::error_code& error) {
    // The error is written only on failure. Without a required family, the machine's addresses are
    // not checked here.
    if (only && !address(*only)) {
        error = std::make_error_code(std::errc::address_family_not_supported);
        return nullptr;
    }
    // Held from the search to the insertion, so two opens cannot take the same number. The key
    // includes the machine, so different machines can use equal numbers.
    std::lock_guard lock(state_->lock);
    if (port == 0) {
        // Takes the lowest free number: with 49152 and 49153 bound, it picks 49154. The counter is
        // 32 bits wide because a 16-bit one would wrap from 65535 to 0 and never end the loop.
        for (std::uint32_t candidate = 49152; candidate <= 65535 && port == 0; ++candidate)
            if (!state_->ports.count({this, static_cast<std::uint16_t>(candidate)}))
                port = static_cast<std::uint16_t>(candidate);
        if (port == 0) {
            error = std::make_error_code(std::errc::address_in_use);
            return nullptr;
        }
    } else if (state_->ports.count({this, port})) {
        error = std::make_error_code(std::errc::address_in_use);
        return nullptr;
    }
    auto bound = std::make_shared<Bound>();
    state_->ports[{this, port}] = bound;
    return std::make_unique<SimulatedTransport>(state_, *this, port, only, std::move(bound));
}

std::vector<Endpoint> SimulatedNetwork::Machine::resolve(std::string_view host, std::uint16_t port) {
    // A numeric host needs no entry in the table. An unknown name gives an empty list, not an
    // error.
    if (auto numeric = IpAddress::parse(host)) return {Endpoint{*numeric, port}};
    std::lock_guard lock(lock_);
    std::vector<Endpoint> result;
    auto [first, last] = names_.equal_range(std::string(host));
    for (auto it = first; it != last; ++it) result.push_back(Endpoint{it->second, port});
    return result;
}

// Returns what setInterfaces() stored, empty until then; it is not derived from the machine's
// addresses.
std::vector<InterfaceAddress> SimulatedNetwork::Machine::interfaces() {
    std::lock_guard lock(lock_);
    return interfaces_;
}

std::optional<IpAddress> SimulatedNetwork::Machine::defaultGateway() {
    std::lock_guard lock(lock_);
    return gateway_;
}

void SimulatedNetwork::Machine::addName(std::string name, IpAddress address) {
    std::lock_guard lock(lock_);
    // A multimap keeps repeated names, so a host added with two addresses resolves to both, in the
    // order they were added.
    names_.emplace(std::move(name), address);
}

void SimulatedNetwork::Machine::setInterfaces(std::vector<InterfaceAddress> interfaces) {
    std::lock_guard lock(lock_);
    interfaces_ = std::move(interfaces);
}

void SimulatedNetwork::Machine::setGateway(std::optional<IpAddress> gateway) {
    std::lock_guard lock(lock_);
    gateway_ = gateway;
}

}  // namespace platform
