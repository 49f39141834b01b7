#pragma once

// The UDP layer the server speaks through: a listener owns one socket and
// hands out a connection per remote endpoint; connections can also be made
// from a listener's port toward a given endpoint (hole punching, echo
// questions), and the answers come back to them.
//
// Every handler runs on the executor given to start(). A Network outlives
// the listeners and connections it made.

#include "Platform/Codec/Bytes.hpp"
#include "Platform/Dispatch/Dispatch.hpp"
#include "Platform/Network/Interfaces.hpp"
#include "Platform/Network/NetworkAddress.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

enum class ConnectionState { setup, ready, failed, cancelled };
enum class ListenerState { setup, ready, failed, cancelled };

class Connection {
public:
    // One datagram, or an error (content empty) when the connection failed.
    using ReceiveHandler = std::function<void(std::optional<Bytes> content, std::error_code error)>;
    using StateHandler = std::function<void(ConnectionState state, std::error_code error)>;

    virtual ~Connection() = default;

    virtual const Endpoint& remote() const = 0;
    // The local port once ready.
    virtual std::optional<std::uint16_t> localPort() const = 0;
    virtual ConnectionState state() const = 0;

    // Set before start(); called for every later change of state.
    virtual void setStateHandler(StateHandler handler) = 0;
    // Handlers run on `executor` from now on. A second start is ignored.
    virtual void start(Executor& executor) = 0;
    // Asks for the next datagram; one receive is outstanding at a time (a
    // second replaces the first). Datagrams that arrive with no receive
    // outstanding wait, up to a bound; beyond it they are dropped, as a full
    // socket buffer would. After cancel() the handler is dropped uncalled.
    virtual void receive(ReceiveHandler handler) = 0;
    // Sends one datagram at once; safe from any thread. An error says it did
    // not leave (not ready, no route, buffer full, ...).
    virtual std::error_code send(ByteView datagram) = 0;
    // Stops the connection: nothing more arrives, sends fail. Safe from any
    // thread; the state handler is told once.
    virtual void cancel() = 0;
};

class Listener {
public:
    using StateHandler = std::function<void(ListenerState state, std::error_code error)>;
    using ConnectionHandler = std::function<void(std::shared_ptr<Connection> connection)>;

    virtual ~Listener() = default;

    // Both set before start().
    virtual void setStateHandler(StateHandler handler) = 0;
    // A datagram from an endpoint with no connection makes a new connection,
    // handed over here unstarted; that first datagram waits for its receive.
    virtual void setNewConnectionHandler(ConnectionHandler handler) = 0;
    // Opens the port: ready, or failed with the error (the port taken, ...).
    virtual void start(Executor& executor) = 0;
    virtual ListenerState state() const = 0;
    // The port once ready (the system's pick when asked for 0).
    virtual std::optional<std::uint16_t> port() const = 0;
    // Stops making connections; the connections made go on until cancelled.
    virtual void cancel() = 0;
};

class Network {
public:
    virtual ~Network() = default;

    // A listener on the port (0: the system picks), not yet started. One
    // socket for IPv6 and IPv4 where the system has IPv6; never shares its
    // port, so a second listener on a port in use fails.
    virtual std::shared_ptr<Listener> makeListener(std::uint16_t port) = 0;
    // A connection toward `remote`, not yet started. When a listener of this
    // network is ready on `localPort`, it leaves from that listener's socket
    // and datagrams from `remote` come to it instead of the listener; else it
    // binds a socket of its own on `localPort` (0: any).
    virtual std::shared_ptr<Connection> connect(const Endpoint& remote, std::uint16_t localPort = 0) = 0;
    // The endpoints a host name or numeric address stands for (blocking for
    // names: call it off MAIN); empty when it does not resolve.
    virtual std::vector<Endpoint> resolve(std::string_view host, std::uint16_t port) = 0;
    virtual std::vector<InterfaceAddress> interfaces() = 0;
    virtual std::optional<IpAddress> defaultGateway() = 0;
};

}  // namespace platform
