/*
 * Routes the datagrams of a bound UDP port to connections by their sender, and runs the states of
 * connections and listeners on top of that. An arrival passes from the transport through
 * PortRouter::arrived() into a connection's queue, and from there to a receive handler posted on
 * the executor given to start(). A router and its routed connections hold each other by shared_ptr
 * until a cancel, failure or close breaks the cycle; the listener is held weakly. The router asks
 * accepting() under its own lock, so a listener must release its lock before calling a router
 * method that locks.
 */
#include "Platform/Network/NetworkCore.hpp"

#include <algorithm>

namespace platform::detail {

namespace {
std::error_code notReady() { return std::make_error_code(std::errc::not_connected); }
}  // namespace

// ---- PortRouter

std::shared_ptr<PortRouter> PortRouter::make(std::unique_ptr<Transport> transport) {
    // The sinks need a weak_ptr, which exists only once a shared_ptr owns the router, so begin()
    // cannot run in the constructor. A strong pointer kept by the transport would close a cycle,
    // since the router owns the transport.
    std::shared_ptr<PortRouter> router(new PortRouter(std::move(transport)));
    std::weak_ptr<PortRouter> weak = router;
    router->transport_->begin(
        [weak](const Endpoint& from, Bytes content) {
            if (auto self = weak.lock()) self->arrived(from, std::move(content));
        },
        [weak](std::error_code error) {
            if (auto self = weak.lock()) self->failed(error);
        });
    return router;
}

// Covers a router dropped without close(). After a close() the transport sees a second one, so
// Transport::close() has to tolerate repeats.
PortRouter::~PortRouter() { transport_->close(); }

void PortRouter::setListener(const std::shared_ptr<PortListener>& listener) {
    std::lock_guard lock(lock_);
    listener_ = listener;
    // Kept apart from the weak pointer, which expires before ~PortListener reaches listenerGone();
    // the port counts as used until that call.
    hasListener_ = true;
}

// Connections that are still routed keep the port open; the last unroute() then closes it.
void PortRouter::listenerGone() {
    bool closeNow = false;
    {
        std::lock_guard lock(lock_);
        listener_.reset();
        hasListener_ = false;
        closeNow = unusedLocked();
    }
    // close() takes lock_ itself and the mutex is not recursive, so the decision is made inside
    // the lock and acted on outside.
    if (closeNow) close();
}

// A second connection for the same remote replaces the first in the table.
bool PortRouter::route(const Endpoint& remote, const std::shared_ptr<PortConnection>& connection) {
    std::lock_guard lock(lock_);
    if (closed_) return false;
    routes_[remote] = connection;
    return true;
}

// The pointer is compared because the entry may belong to a newer connection: if B replaced A for
// the same remote, cancelling A must leave B's route in place.
void PortRouter::unroute(const Endpoint& remote, const PortConnection* connection) {
    std::shared_ptr<PortConnection> released;  // let go outside the lock
    bool closeNow = false;
    {
        std::lock_guard lock(lock_);
        auto found = routes_.find(remote);
        if (found != routes_.end() && found->second.get() == connection) {
            released = std::move(found->second);
            routes_.erase(found);
        }
        closeNow = unusedLocked();
    }
    if (closeNow) close();
}

void PortRouter::close() {
    // Declared ahead of the lock scope so that the connections are let go only after the mutex is
    // free and the transport has closed.
    std::map<Endpoint, std::shared_ptr<PortConnection>> released;
    {
        std::lock_guard lock(lock_);
        if (closed_) return;
        closed_ = true;
        released.swap(routes_);
    }
    transport_->close();
}

void PortRouter::arrived(const Endpoint& from, Bytes content) {
    std::shared_ptr<PortConnection> target;
    // Both pointers outlive the lock scope. If this were the last reference to the listener, its
    // destructor would call listenerGone(), which locks lock_ again.
    std::shared_ptr<PortListener> listener;
    {
        std::lock_guard lock(lock_);
        if (closed_) return;
        if (auto found = routes_.find(from); found != routes_.end()) {
            target = found->second;
        } else if (listener = listener_.lock(); listener && listener->accepting()) {
            // An unknown sender gets a connection of its own, routed under the same lock, so its
            // next datagram finds this one instead of making another.
            target = std::make_shared<PortConnection>(shared_from_this(), from);
            routes_[from] = target;
        } else {
            return;
        }
    }
    // Queued before the listener announces the connection, so the first datagram is not lost
    // although nobody has started the connection yet.
    target->arrived(std::move(content));
    if (listener) listener->hand(target);
}

// Marks the router closed and empties the table first, so the connections and the listener are
// told without lock_ held and a later close() returns at once.
void PortRouter::failed(std::error_code error) {
    std::map<Endpoint, std::shared_ptr<PortConnection>> routes;
    std::shared_ptr<PortListener> listener;
    {
        std::lock_guard lock(lock_);
        if (closed_) return;
        closed_ = true;
        routes.swap(routes_);
        listener = listener_.lock();
    }
    for (auto& [endpoint, connection] : routes) connection->fail(error);
    if (listener) listener->fail(error);
    transport_->close();
}

// ---- PortConnection

PortConnection::PortConnection(std::shared_ptr<PortRouter> router, Endpoint remote)
    : remote_(std::move(remote)), router_(std::move(router)) {}

PortConnection::PortConnection(NetworkCore& network, Endpoint remote, std::uint16_t localPort)
    : network_(&network), remote_(std::move(remote)), wantedLocalPort_(localPort) {}

std::optional<std::uint16_t> PortConnection::localPort() const {
    std::lock_guard lock(lock_);
    if (state_ != ConnectionState::ready || !router_) return std::nullopt;
    return router_->localPort();
}

ConnectionState PortConnection::state() const {
    std::lock_guard lock(lock_);
    return state_;
}

void PortConnection::setStateHandler(StateHandler handler) {
    std::lock_guard lock(lock_);
    stateHandler_ = std::move(handler);
}

// Called with lock_ held. The posted task has its own copy of the handler, so replacing the
// handler later does not affect it. Before start() there is no executor and the change goes
// unreported.
void PortConnection::becomeLocked(ConnectionState state, std::error_code error) {
    state_ = state;
    error_ = error;
    if (executor_ && stateHandler_)
        executor_->post([handler = stateHandler_, state, error] { handler(state, error); });
    // Queued datagrams and the pending receiver are dropped here; tasks already posted are not
    // recalled.
    if (state == ConnectionState::cancelled) {
        receiver_ = nullptr;
        waiting_.clear();
    }
}

// Called with lock_ held. Pairs one receiver with one result: with two datagrams waiting, the
// first goes to this receiver and the second stays until the next receive(). Queued data goes out
// before a failure is reported, so an error never hides datagrams that came earlier.
void PortConnection::deliverLocked() {
    if (!executor_ || !receiver_) return;
    if (!waiting_.empty()) {
        executor_->post([handler = std::move(receiver_), content = std::move(waiting_.front())]() mutable {
            handler(std::move(content), {});
        });
        waiting_.pop_front();
    } else if (state_ == ConnectionState::failed) {
        executor_->post([handler = std::move(receiver_), error = error_] { handler(std::nullopt, error); });
    } else {
        return;
    }
    // A moved-from std::function has an unspecified value, so it is emptied explicitly to mark the
    // receiver as used up.
    receiver_ = nullptr;
}

// Opens the port without holding lock_, because route() and openFor() take other locks. The state
// is therefore checked again afterwards.
void PortConnection::start(Executor& executor) {
    std::shared_ptr<PortRouter> router;
    {
        std::lock_guard lock(lock_);
        if (executor_ || state_ != ConnectionState::setup) return;
        executor_ = &executor;
        router = router_;
    }
    std::error_code error;
    // A connection made by a listener already has its router and route; only one from connect()
    // must find or open a port.
    if (!router) {
        router = network_->openFor(remote_, wantedLocalPort_, error);
        // Routed before it turns ready, so an early reply is queued. The call is refused if the
        // router closed in the meantime.
        if (router && !router->route(remote_, shared_from_this())) {
            router.reset();
            error = notReady();
        }
    }
    bool lateCancel = false;
    {
        std::lock_guard lock(lock_);
        if (state_ != ConnectionState::setup) {
            lateCancel = router && !router_;  // cancelled while the port was being opened
        } else if (!router) {
            becomeLocked(ConnectionState::failed, error);
        } else {
            router_ = router;
            becomeLocked(ConnectionState::ready, {});
        }
        // Serves a receive() made before start(), which had no executor to post on: it gets a
        // queued datagram or the opening error.
        deliverLocked();
    }
    // cancel() found router_ still empty and could not remove the route, which would otherwise
    // keep this connection and the port alive.
    if (lateCancel) router->unroute(remote_, this);
}

// Holds one handler at a time: a new call replaces one that is still pending.
void PortConnection::receive(ReceiveHandler handler) {
    std::lock_guard lock(lock_);
    if (state_ == ConnectionState::cancelled) return;
    receiver_ = std::move(handler);
    deliverLocked();
}

std::error_code PortConnection::send(ByteView datagram) {
    // The local reference keeps the router alive if cancel() releases router_ during the send,
    // which runs without the lock.
    std::shared_ptr<PortRouter> router;
    {
        std::lock_guard lock(lock_);
        if (state_ != ConnectionState::ready) return notReady();
        router = router_;
    }
    return router->sendTo(remote_, datagram);
}

void PortConnection::cancel() {
    std::shared_ptr<PortRouter> router;
    {
        std::lock_guard lock(lock_);
        if (state_ == ConnectionState::cancelled) return;
        becomeLocked(ConnectionState::cancelled, {});
        router = std::move(router_);
    }
    // The route may hold the last other reference to this connection, and unroute() locks the
    // router, so lock_ is released first.
    if (router) router->unroute(remote_, this);
}

void PortConnection::arrived(Bytes content) {
    std::lock_guard lock(lock_);
    if (state_ == ConnectionState::cancelled || state_ == ConnectionState::failed) return;
    // When full, the newcomer is dropped and the older ones stay: with 256 waiting, the 257th is
    // lost.
    if (waiting_.size() >= waitingLimit) return;
    waiting_.push_back(std::move(content));
    deliverLocked();
}

// Leaves the queue intact, so later receive() calls still drain it before they get the error.
void PortConnection::fail(std::error_code error) {
    std::lock_guard lock(lock_);
    if (state_ == ConnectionState::cancelled || state_ == ConnectionState::failed) return;
    router_.reset();
    becomeLocked(ConnectionState::failed, error);
    deliverLocked();
}

// ---- PortListener

PortListener::~PortListener() {
    // router_ is set only while listening; cancel() and fail() have already moved it out and done
    // their own clean-up.
    if (router_) {
        network_.stopListening(*router_);
        router_->listenerGone();
    }
}

void PortListener::setStateHandler(StateHandler handler) {
    std::lock_guard lock(lock_);
    stateHandler_ = std::move(handler);
}

void PortListener::setNewConnectionHandler(ConnectionHandler handler) {
    std::lock_guard lock(lock_);
    connectionHandler_ = std::move(handler);
}

void PortListener::becomeLocked(ListenerState state, std::error_code error) {
    state_ = state;
    if (executor_ && stateHandler_) executor_->post([handler = stateHandler_, state, error] { handler(state, error); });
}

void PortListener::start(Executor& executor) {
    {
        std::lock_guard lock(lock_);
        if (executor_ || state_ != ListenerState::setup) return;
        executor_ = &executor;
    }
    std::error_code error;
    auto router = network_.openListening(wantedPort_, error);
    // Senders that write before the state turns ready are ignored, since accepting() is still
    // false.
    if (router) router->setListener(shared_from_this());
    std::lock_guard lock(lock_);
    if (!router) {
        becomeLocked(ListenerState::failed, error);
        return;
    }
    router_ = std::move(router);
    becomeLocked(ListenerState::ready, {});
}

ListenerState PortListener::state() const {
    std::lock_guard lock(lock_);
    return state_;
}

std::optional<std::uint16_t> PortListener::port() const {
    std::lock_guard lock(lock_);
    if (!router_ || state_ != ListenerState::ready) return std::nullopt;
    return router_->localPort();
}

void PortListener::cancel() {
    std::shared_ptr<PortRouter> router;
    {
        std::lock_guard lock(lock_);
        if (state_ == ListenerState::cancelled) return;
        becomeLocked(ListenerState::cancelled, {});
        router = std::move(router_);
    }
    if (router) {
        network_.stopListening(*router);
        router->listenerGone();
    }
}

bool PortListener::accepting() const {
    std::lock_guard lock(lock_);
    return state_ == ListenerState::ready;
}

void PortListener::hand(const std::shared_ptr<PortConnection>& connection) {
    std::lock_guard lock(lock_);
    if (executor_ && connectionHandler_)
        executor_->post([handler = connectionHandler_, connection] { handler(connection); });
}

// The router has already closed itself when it calls this, so only the port's entry in the network
// is removed.
void PortListener::fail(std::error_code error) {
    std::shared_ptr<PortRouter> router;
    {
        std::lock_guard lock(lock_);
        if (state_ != ListenerState::ready) return;
        becomeLocked(ListenerState::failed, error);
        router = std::move(router_);
    }
    if (router) network_.stopListening(*router);
}

// ---- NetworkCore

std::shared_ptr<Listener> NetworkCore::makeListener(std::uint16_t port) {
    return std::make_shared<PortListener>(*this, port);
}

std::shared_ptr<Connection> NetworkCore::connect(const Endpoint& remote, std::uint16_t localPort) {
    return std::make_shared<PortConnection>(*this, remote, localPort);
}

// Keeps weak references, so tracking does not hold a port open; expired ones are swept out on each
// call.
std::shared_ptr<PortRouter> NetworkCore::track(std::unique_ptr<Transport> transport) {
    auto router = PortRouter::make(std::move(transport));
    std::lock_guard lock(lock_);
    std::erase_if(all_, [](const auto& weak) { return weak.expired(); });
    all_.push_back(router);
    return router;
}

std::shared_ptr<PortRouter> NetworkCore::openListening(std::uint16_t port, std::error_code& error) {
    auto transport = open(port, std::nullopt, error);
    if (!transport) return nullptr;
    auto router = track(std::move(transport));
    std::lock_guard lock(lock_);
    listening_[router->localPort()] = router;
    return router;
}

// A local port this network listens on is shared through the listener's router, so replies leave
// from the listening port. With 5000 listening, connect(remote, 5000) joins that router, while
// port 0 skips the lookup and opens a new one.
std::shared_ptr<PortRouter> NetworkCore::openFor(const Endpoint& remote, std::uint16_t localPort,
                                                std::error_code& error) {
    if (localPort != 0) {
        std::shared_ptr<PortRouter> shared;
        {
            std::lock_guard lock(lock_);
            if (auto found = listening_.find(localPort); found != listening_.end()) shared = found->second.lock();
        }
        if (shared) {
            // Fails here instead of opening the port again, as it is already bound.
            if (shared->reaches(remote.address.family())) return shared;
            error = std::make_error_code(std::errc::address_family_not_supported);
            return nullptr;
        }
    }
    auto transport = open(localPort, remote.address.family(), error);
    if (!transport) return nullptr;
    return track(std::move(transport));
}

// The entry may by now belong to a newer router on the same port, so it is erased only if it is
// this router's or has expired.
void NetworkCore::stopListening(const PortRouter& router) {
    std::lock_guard lock(lock_);
    auto found = listening_.find(router.localPort());
    if (found != listening_.end()) {
        auto current = found->second.lock();
        if (!current || current.get() == &router) listening_.erase(found);
    }
}

void NetworkCore::closeAll() {
    // Strong references are collected under the lock and closed after it, so no router lock is
    // taken while lock_ is held.
    std::vector<std::shared_ptr<PortRouter>> open;
    {
        std::lock_guard lock(lock_);
        for (auto& weak : all_)
            if (auto router = weak.lock()) open.push_back(std::move(router));
        all_.clear();
        listening_.clear();
    }
    for (auto& router : open) router->close();
}

}  // namespace platform::detail
