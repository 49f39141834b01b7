/*
 * Opens UDP sockets on the dispatcher's main context and resolves host names to endpoints.
 * Receiving is a chain of asynchronous reads on that context, each handing its datagram to the
 * sink before the next begins; sending goes straight to the system call on the caller's thread.
 * Both share a SocketState, whose lock and closed flag keep sends away from a socket about to
 * close. The order for a transport is open, begin once, then close, which its destructor also
 * does.
 */
#include "Platform/Network/AsioNetwork.hpp"

#include "Platform/Dispatch/AsioDispatcherImpl.hpp"

#include <asio/ip/udp.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <shared_mutex>

namespace platform {

namespace {

// A dual-stack socket reports IPv4 senders as IPv4-mapped IPv6 addresses. Unmapping them gives
// callers the same endpoint whichever kind of socket received the datagram.
Endpoint fromAsio(const asio::ip::udp::endpoint& endpoint) {
    const auto address = endpoint.address();
    if (address.is_v4()) return Endpoint{IpAddress::v4(address.to_v4().to_bytes()), endpoint.port()};
    const auto v6 = address.to_v6();
    return Endpoint{IpAddress::v6(v6.to_bytes(), v6.scope_id()).unmapped(), endpoint.port()};
}

// Brings the address into the socket's own family: an IPv4 address is mapped for an IPv6 socket,
// and a mapped one is unmapped for an IPv4 socket. Nothing when the families still differ, as with
// a true IPv6 address on an IPv4 socket.
std::optional<asio::ip::udp::endpoint> toAsio(const Endpoint& endpoint, bool socketIsV6) {
    IpAddress address = socketIsV6 ? endpoint.address.mapped() : endpoint.address.unmapped();
    if (address.isV4()) {
        if (socketIsV6) return std::nullopt;
        std::array<unsigned char, 4> raw{};
        std::copy_n(address.bytes().begin(), 4, raw.begin());
        return asio::ip::udp::endpoint(asio::ip::address_v4(raw), endpoint.port);
    }
    if (!socketIsV6) return std::nullopt;
    std::array<unsigned char, 16> raw{};
    std::copy_n(address.bytes().begin(), 16, raw.begin());
    return asio::ip::udp::endpoint(asio::ip::address_v6(raw, address.scopeId()), endpoint.port);
}

// The socket and what its read loop needs; shared with the loop's handler so
// that a closing transport cannot pull it away underneath.
struct SocketState {
    explicit SocketState(asio::io_context& context) : socket(context) {}

    asio::ip::udp::socket socket;
    std::shared_mutex closeLock;  // sends share it; closing takes it whole
    bool closed = false;
    bool isV6 = false;
    bool dualStack = false;
    std::uint16_t port = 0;
    // Larger than any UDP payload over IPv4 or ordinary IPv6, so datagrams arrive whole.
    std::array<std::uint8_t, 65536> buffer{};
    asio::ip::udp::endpoint sender;
    detail::Transport::Sink sink;
    detail::Transport::FailureSink failed;
};

// Starts one receive; its handler starts the next. There must be only one chain per socket, since
// buffer and sender are overwritten by each receive. The captured pointer keeps the state alive
// while a receive is pending.
void readNext(const std::shared_ptr<SocketState>& state) {
    state->socket.async_receive_from(
        asio::buffer(state->buffer), state->sender, [state](const std::error_code& error, std::size_t size) {
            if (error == asio::error::operation_aborted) return;
            {
                // The lock is released before the sink runs, so the sink may itself send or close;
                // closing under a lock still held here would deadlock.
                std::shared_lock lock(state->closeLock);
                if (state->closed) return;
            }
            if (!error) {
                // The bytes are copied out because the next receive reuses the buffer.
                state->sink(fromAsio(state->sender), Bytes(state->buffer.begin(), state->buffer.begin() + size));
            } else if (error != asio::error::connection_refused && error != asio::error::would_block &&
                       error != asio::error::message_size && error != asio::error::interrupted) {
                // ICMP reports and oversized datagrams are no reason to stop
                // serving every other client of this port.
                state->failed(std::error_code(error.value(), std::system_category()));
                return;
            }
            readNext(state);
        });
}

class AsioTransport final : public detail::Transport {
public:
    explicit AsioTransport(std::shared_ptr<SocketState> state) : state_(std::move(state)) {}
    ~AsioTransport() override { close(); }

    std::uint16_t localPort() const override { return state_->port; }

    // An IPv6 socket reaches IPv4 only when dual-stack; an IPv4 socket reaches IPv4 alone.
    bool reaches(IpAddress::Family family) const override {
        return family == IpAddress::Family::v6 ? state_->isV6 : (!state_->isV6 || state_->dualStack);
    }

    // Both sinks are stored before the first read is posted, so the handler finds them set. A
    // second call would start a second read chain on the same buffer.
    void begin(Sink sink, FailureSink failed) override {
        state_->sink = std::move(sink);
        state_->failed = std::move(failed);
        asio::post(state_->socket.get_executor(), [state = state_] { readNext(state); });
    }

    // May run on several threads at once, as sends only share the lock. Holding it through the
    // system call keeps the descriptor open, because close() must first take the lock whole to set
    // the flag.
    std::error_code sendTo(const Endpoint& to, ByteView datagram) override {
        std::shared_lock lock(state_->closeLock);
        if (state_->closed) return std::make_error_code(std::errc::not_connected);
        if (!reaches(to.address.family())) return std::make_error_code(std::errc::address_family_not_supported);
        const auto target = toAsio(to, state_->isV6);
        if (!target) return std::make_error_code(std::errc::address_family_not_supported);
        // Never waits: a full send buffer comes back as an error, and the datagram is not queued
        // for later. An empty datagram returns 0, which counts as success.
        const ssize_t sent = ::sendto(state_->socket.native_handle(), datagram.data(), datagram.size(),
                                      MSG_DONTWAIT | MSG_NOSIGNAL, target->data(), target->size());
        if (sent < 0) return std::error_code(errno, std::system_category());
        return {};
    }

    // Waits for sends in progress, then refuses new ones. Only the first call posts the socket's
    // closing, which ends the pending read with operation_aborted.
    void close() override {
        {
            std::unique_lock lock(state_->closeLock);
            if (state_->closed) return;
            state_->closed = true;
        }
        // The socket belongs to MAIN's loop; it is closed there.
        asio::post(state_->socket.get_executor(), [state = state_] {
            std::error_code ignored;
            state->socket.close(ignored);
        });
    }

private:
    std::shared_ptr<SocketState> state_;
};

// Opens, sets up and binds in that order: whether an IPv6 socket also takes IPv4 has to be settled
// before binding.
std::error_code bindSocket(SocketState& state, asio::ip::udp protocol, std::uint16_t port, bool dualStack) {
    std::error_code error;
    state.socket.open(protocol, error);
    if (error) return error;
    if (protocol == asio::ip::udp::v6()) {
        state.socket.set_option(asio::ip::v6_only(!dualStack), error);
        if (error) return error;
    }
    // Room for a burst of clipboard chunks (a window of 256 datagrams) while
    // the main queue is busy; the system caps what it grants.
    std::error_code ignored;
    state.socket.set_option(asio::socket_base::receive_buffer_size(4 << 20), ignored);
    // No address or port reuse: a port in use must stay someone else's.
    state.socket.bind(asio::ip::udp::endpoint(protocol, port), error);
    if (error) {
        state.socket.close(ignored);
        return error;
    }
    state.isV6 = protocol == asio::ip::udp::v6();
    state.dualStack = state.isV6 && dualStack;
    // Asked of the socket rather than copied from the argument: with port 0 the system picks a
    // free one, and this is where it becomes known.
    state.port = state.socket.local_endpoint(error).port();
    return error;
}

}  // namespace

AsioNetwork::AsioNetwork(AsioDispatcher& dispatcher) : dispatcher_(dispatcher) {}

AsioNetwork::~AsioNetwork() { closeAll(); }

// Without a wanted family, one dual-stack socket serves both. IPv4 alone is tried only when the
// system lacks IPv6; other errors, such as a port in use, are returned as they are.
std::unique_ptr<detail::Transport> AsioNetwork::open(std::uint16_t port, std::optional<IpAddress::Family> only,
                                                     std::error_code& error) {
    auto state = std::make_shared<SocketState>(dispatcher_.impl().mainContext);
    if (!only) {
        error = bindSocket(*state, asio::ip::udp::v6(), port, true);
        const bool noIPv6 = error == asio::error::address_family_not_supported ||
                            error == std::errc::address_not_available ||
                            error == std::errc::address_family_not_supported;
        if (noIPv6) {
            // A fresh state, since the failed attempt may have left its socket open as IPv6.
            state = std::make_shared<SocketState>(dispatcher_.impl().mainContext);
            error = bindSocket(*state, asio::ip::udp::v4(), port, false);
        }
    } else {
        error = bindSocket(*state, *only == IpAddress::Family::v6 ? asio::ip::udp::v6() : asio::ip::udp::v4(), port,
                           false);
    }
    if (error) {
        // Callers compare with std::errc; Asio reports in a category of its own.
        error = std::error_code(error.value(), std::system_category());
        return nullptr;
    }
    return std::make_unique<AsioTransport>(std::move(state));
}

// A numeric address skips the lookup. A name blocks the caller until the system resolver answers;
// a failed lookup gives an empty list. The resolver's order is kept.
std::vector<Endpoint> AsioNetwork::resolve(std::string_view host, std::uint16_t port) {
    if (auto numeric = IpAddress::parse(host)) return {Endpoint{*numeric, port}};
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver would list each address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const std::string name(host);
    if (name.empty() || ::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return {};
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
    std::vector<Endpoint> result;
    for (const addrinfo* item = found; item; item = item->ai_next) {
        Endpoint endpoint;
        if (item->ai_family == AF_INET) {
            std::array<std::uint8_t, 4> raw{};
            // The address is already in network byte order, so its bytes are copied unchanged.
            std::memcpy(raw.data(), &reinterpret_cast<const sockaddr_in*>(item->ai_addr)->sin_addr, 4);
            endpoint = Endpoint{IpAddress::v4(raw), port};
        } else if (item->ai_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(item->ai_addr);
            std::array<std::uint8_t, 16> raw{};
            std::memcpy(raw.data(), &in6->sin6_addr, 16);
            endpoint = Endpoint{IpAddress::v6(raw, in6->sin6_scope_id), port};
        } else {
            continue;
        }
        // Repeated addresses are dropped, keeping the first.
        if (std::find(result.begin(), result.end(), endpoint) == result.end()) result.push_back(endpoint);
    }
    return result;
}

std::vector<InterfaceAddress> AsioNetwork::interfaces() { return interfaces::list(); }

std::optional<IpAddress> AsioNetwork::defaultGateway() { return interfaces::defaultGateway(); }

}  // namespace platform
