#pragma once

// What the real and the simulated UDP layers share: the listener, the
// connections and the table that routes a port's datagrams to them by remote
// endpoint. A backend supplies only the bound port itself (a Transport).

#include "Platform/Network/Network.hpp"

#include <deque>
#include <map>
#include <mutex>

namespace platform::detail {

// One bound UDP port.
class Transport {
public:
    using Sink = std::function<void(const Endpoint& from, Bytes content)>;
    using FailureSink = std::function<void(std::error_code error)>;

    virtual ~Transport() = default;
    virtual std::uint16_t localPort() const = 0;
    virtual bool reaches(IpAddress::Family family) const = 0;
    // Starts handing arrivals (their sender without IPv4-in-IPv6 form) to `sink`.
    virtual void begin(Sink sink, FailureSink failed) = 0;
    // Any thread.
    virtual std::error_code sendTo(const Endpoint& to, ByteView datagram) = 0;
    // Any thread; arrivals may still trickle in and are ignored above.
    virtual void close() = 0;
};

class PortConnection;
class PortListener;
class NetworkCore;

class PortRouter : public std::enable_shared_from_this<PortRouter> {
public:
    static std::shared_ptr<PortRouter> make(std::unique_ptr<Transport> transport);
    ~PortRouter();

    std::uint16_t localPort() const { return transport_->localPort(); }
    bool reaches(IpAddress::Family family) const { return transport_->reaches(family); }
    void setListener(const std::shared_ptr<PortListener>& listener);
    void listenerGone();
    // Datagrams from `remote` go to `connection` from now on; false once closed.
    bool route(const Endpoint& remote, const std::shared_ptr<PortConnection>& connection);
    void unroute(const Endpoint& remote, const PortConnection* connection);
    std::error_code sendTo(const Endpoint& to, ByteView datagram) { return transport_->sendTo(to, datagram); }
    void close();

private:
    explicit PortRouter(std::unique_ptr<Transport> transport) : transport_(std::move(transport)) {}
    void arrived(const Endpoint& from, Bytes content);
    void failed(std::error_code error);
    // With `lock_` held; true when the transport should close.
    bool unusedLocked() const { return !closed_ && !hasListener_ && routes_.empty(); }

    std::unique_ptr<Transport> transport_;
    mutable std::mutex lock_;
    bool closed_ = false;
    bool hasListener_ = false;
    std::weak_ptr<PortListener> listener_;
    std::map<Endpoint, std::shared_ptr<PortConnection>> routes_;
};

class PortConnection final : public Connection, public std::enable_shared_from_this<PortConnection> {
public:
    // Datagrams that wait for a receive, at most.
    static constexpr std::size_t waitingLimit = 256;

    // Made by a listener's port for an endpoint that wrote to it.
    PortConnection(std::shared_ptr<PortRouter> router, Endpoint remote);
    // Made by connect(); its port is found or opened at start().
    PortConnection(NetworkCore& network, Endpoint remote, std::uint16_t localPort);

    const Endpoint& remote() const override { return remote_; }
    std::optional<std::uint16_t> localPort() const override;
    ConnectionState state() const override;
    void setStateHandler(StateHandler handler) override;
    void start(Executor& executor) override;
    void receive(ReceiveHandler handler) override;
    std::error_code send(ByteView datagram) override;
    void cancel() override;

    void arrived(Bytes content);
    void fail(std::error_code error);

private:
    void becomeLocked(ConnectionState state, std::error_code error);
    void deliverLocked();

    NetworkCore* network_ = nullptr;
    const Endpoint remote_;
    const std::uint16_t wantedLocalPort_ = 0;
    mutable std::mutex lock_;
    std::shared_ptr<PortRouter> router_;
    ConnectionState state_ = ConnectionState::setup;
    std::error_code error_;
    Executor* executor_ = nullptr;
    StateHandler stateHandler_;
    ReceiveHandler receiver_;
    std::deque<Bytes> waiting_;
};

class PortListener final : public Listener, public std::enable_shared_from_this<PortListener> {
public:
    PortListener(NetworkCore& network, std::uint16_t port) : network_(network), wantedPort_(port) {}
    ~PortListener() override;

    void setStateHandler(StateHandler handler) override;
    void setNewConnectionHandler(ConnectionHandler handler) override;
    void start(Executor& executor) override;
    ListenerState state() const override;
    std::optional<std::uint16_t> port() const override;
    void cancel() override;

    bool accepting() const;
    void hand(const std::shared_ptr<PortConnection>& connection);
    void fail(std::error_code error);

private:
    void becomeLocked(ListenerState state, std::error_code error);

    NetworkCore& network_;
    const std::uint16_t wantedPort_;
    mutable std::mutex lock_;
    std::shared_ptr<PortRouter> router_;
    ListenerState state_ = ListenerState::setup;
    Executor* executor_ = nullptr;
    StateHandler stateHandler_;
    ConnectionHandler connectionHandler_;
};

class NetworkCore : public Network {
public:
    std::shared_ptr<Listener> makeListener(std::uint16_t port) override;
    std::shared_ptr<Connection> connect(const Endpoint& remote, std::uint16_t localPort = 0) override;

    std::shared_ptr<PortRouter> openListening(std::uint16_t port, std::error_code& error);
    std::shared_ptr<PortRouter> openFor(const Endpoint& remote, std::uint16_t localPort, std::error_code& error);
    void stopListening(const PortRouter& router);

protected:
    // Binds a UDP port without sharing it: for a listener (`only` empty)
    // IPv6 with IPv4 where the system allows, else IPv4; else of that family.
    virtual std::unique_ptr<Transport> open(std::uint16_t port, std::optional<IpAddress::Family> only,
                                            std::error_code& error) = 0;
    // Closes every port still open; a backend's destructor calls it.
    void closeAll();

private:
    std::shared_ptr<PortRouter> track(std::unique_ptr<Transport> transport);

    std::mutex lock_;
    std::map<std::uint16_t, std::weak_ptr<PortRouter>> listening_;
    std::vector<std::weak_ptr<PortRouter>> all_;
};

}  // namespace platform::detail
