/*
 * Runs UDP-style listeners and connections of an in-memory network on a virtual dispatcher, so
 * that delivery, port ownership and latency can be checked without real sockets. The fixture has
 * one host with both address families, a phone with IPv4 and a tablet with IPv6. Work is queued on
 * the dispatcher, so a test starts or sends something, drains the dispatcher and then looks at the
 * results. Connections taken by a listener land in `accepted`, with an inbox at the same index,
 * and nothing is received on them until `watchAccepted` is called.
 */
#include "Platform/Network/SimulatedNetwork.hpp"
#include "Platform/Dispatch/VirtualDispatcher.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }
std::string text(const Bytes& content) { return std::string(content.begin(), content.end()); }

// Keeps one receive outstanding on a connection and collects what arrives.
struct Inbox {
    // One receive yields one datagram, so the handler calls `watch` again to get the next. The
    // handler keeps a plain pointer to this Inbox, which must therefore stay at its address for as
    // long as a receive is outstanding.
    void watch(const std::shared_ptr<Connection>& connection) {
        // The weak pointer keeps a pending receive from holding its own connection alive.
        connection->receive([this, weak = std::weak_ptr<Connection>(connection)](std::optional<Bytes> content,
                                                                               std::error_code error) {
            if (content) got.push_back(text(*content));
            if (error) errors.push_back(error);
            // An error ends the loop. A failed connection would otherwise be asked again after
            // each error.
            if (auto alive = weak.lock(); alive && !error) watch(alive);
        });
    }
    std::vector<std::string> got;
    std::vector<std::error_code> errors;
};

class SimulatedNetworkTest : public ::testing::Test {
protected:
    // Returns after the dispatcher is drained, so the listener has already reported ready or
    // failed when the caller goes on.
    std::shared_ptr<Listener> listen(std::uint16_t port) {
        auto made = host.makeListener(port);
        // Set before `start`, so that the first state change is seen. All listeners of a test
        // append to the same list, and `listenerError` holds just the latest report: a later
        // success overwrites an earlier failure.
        made->setStateHandler([this](ListenerState state, std::error_code error) {
            listenerStates.push_back(state);
            listenerError = error;
        });
        // The connection is started but not read, which lets tests check what happens to datagrams
        // that wait. The inbox is added in the same step to keep both containers aligned by index.
        made->setNewConnectionHandler([this](std::shared_ptr<Connection> connection) {
            connection->start(dispatcher.main());
            accepted.push_back(connection);
            inboxes.emplace_back();
        });
        made->start(dispatcher.main());
        dispatcher.runUntilIdle();
        return made;
    }
    // Watches every accepted connection not yet watched.
    void watchAccepted() {
        // `watched` is the index of the first connection without a receive, so a repeated call
        // doesn't put a second receive on an earlier one.
        for (std::size_t i = watched; i < accepted.size(); ++i) inboxes[i].watch(accepted[i]);
        watched = accepted.size();
    }
    // With `localPort` 0 the network chooses a port, which the connection then tells through
    // `localPort()`. The target is the host's IPv4 endpoint, so the tablet can't use this helper
    // and connects by itself.
    std::shared_ptr<Connection> clientConnection(SimulatedNetwork::Machine& machine, std::uint16_t localPort = 0) {
        auto connection = machine.connect(hostEndpoint, localPort);
        connection->start(dispatcher.main());
        dispatcher.runUntilIdle();
        return connection;
    }

    VirtualDispatcher dispatcher;
    // Declared after the dispatcher because its initializer uses it, and before the machines,
    // which are references obtained from it.
    SimulatedNetwork network{dispatcher.main()};
    // These references are kept while further machines are added, so `addMachine` must not
    // invalidate earlier ones.
    SimulatedNetwork::Machine& host = network.addMachine({*IpAddress::parse("10.0.0.1"), *IpAddress::parse("fd00::1")});
    SimulatedNetwork::Machine& phone = network.addMachine({*IpAddress::parse("10.0.0.2")});
    SimulatedNetwork::Machine& tablet = network.addMachine({*IpAddress::parse("fd00::3")});
    Endpoint hostEndpoint{*IpAddress::parse("10.0.0.1"), 7810};
    std::vector<ListenerState> listenerStates;
    std::error_code listenerError;
    std::vector<std::shared_ptr<Connection>> accepted;
    // A deque, because `emplace_back` leaves existing elements in place. Pending receives point at
    // their Inbox, and a vector could move it when growing.
    std::deque<Inbox> inboxes;
    std::size_t watched = 0;
};

TEST_F(SimulatedNetworkTest, EachRemoteEndpointGetsOneConnectionAndItsAnswersGoBack) {
    auto listener = listen(7810);
    ASSERT_EQ(listenerStates, std::vector<ListenerState>{ListenerState::ready});
    EXPECT_EQ(listener->port(), 7810);

    auto phoneLink = clientConnection(phone);
    ASSERT_EQ(phoneLink->state(), ConnectionState::ready);
    Inbox phoneInbox;
    phoneInbox.watch(phoneLink);
    // `send` returns an error code, so false means that it was accepted.
    EXPECT_FALSE(phoneLink->send(bytes("hello 1")));
    EXPECT_FALSE(phoneLink->send(bytes("hello 2")));
    dispatcher.runUntilIdle();
    // Two datagrams from one remote endpoint make one connection, not two.
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(accepted[0]->remote(), (Endpoint{*IpAddress::parse("10.0.0.2"), *phoneLink->localPort()}));
    // Datagrams that came before anyone asked wait for the receive, in order.
    watchAccepted();
    dispatcher.runUntilIdle();
    EXPECT_EQ(inboxes[0].got, (std::vector<std::string>{"hello 1", "hello 2"}));

    // An IPv6 client on the same listener makes a second connection.
    auto tabletLink = tablet.connect(Endpoint{*IpAddress::parse("fd00::1"), 7810});
    tabletLink->start(dispatcher.main());
    dispatcher.runUntilIdle();
    EXPECT_FALSE(tabletLink->send(bytes("from v6")));
    EXPECT_FALSE(accepted[0]->send(bytes("answer")));
    dispatcher.runUntilIdle();
    ASSERT_EQ(accepted.size(), 2u);
    watchAccepted();
    dispatcher.runUntilIdle();
    EXPECT_EQ(inboxes[1].got, std::vector<std::string>{"from v6"});
    EXPECT_EQ(phoneInbox.got, std::vector<std::string>{"answer"});
}

TEST_F(SimulatedNetworkTest, ASecondListenerOnAPortInUseFailsUntilTheFirstIsCancelled) {
    auto first = listen(7810);
    auto second = listen(7810);
    EXPECT_EQ(listenerStates, (std::vector<ListenerState>{ListenerState::ready, ListenerState::failed}));
    EXPECT_EQ(listenerError, std::errc::address_in_use);
    EXPECT_EQ(second->port(), std::nullopt);
    first->cancel();
    auto third = listen(7810);
    // Just the newest state is checked, since the first listener's cancellation is reported into
    // the same list.
    EXPECT_EQ(listenerStates.back(), ListenerState::ready);
}

TEST_F(SimulatedNetworkTest, ConnectionFromTheListenersPortReceivesItsPeersAnswers) {
    auto listener = listen(7810);
    // The phone's own socket, bound before any punch comes.
    auto phoneLink = phone.connect(hostEndpoint, 40000);
    phoneLink->start(dispatcher.main());
    auto punch = host.connect(Endpoint{*IpAddress::parse("10.0.0.2"), 40000}, 7810);
    punch->start(dispatcher.main());
    dispatcher.runUntilIdle();
    ASSERT_EQ(punch->localPort(), 7810);
    Inbox punchInbox, phoneInbox;
    punchInbox.watch(punch);
    phoneInbox.watch(phoneLink);
    std::vector<Endpoint> seenFrom;
    // Lets everything through and only records the source address, as the phone would see it.
    network.setFilter([&](const SimulatedNetwork::Datagram& datagram) {
        seenFrom.push_back(datagram.from);
        return true;
    });
    EXPECT_FALSE(punch->send(Bytes{0xA0}));
    dispatcher.runUntilIdle();
    EXPECT_EQ(phoneInbox.got, std::vector<std::string>{"\xA0"});
    ASSERT_EQ(seenFrom.size(), 1u);
    EXPECT_EQ(seenFrom[0], hostEndpoint);

    EXPECT_FALSE(phoneLink->send(bytes("handshake")));
    dispatcher.runUntilIdle();
    EXPECT_EQ(punchInbox.got, std::vector<std::string>{"handshake"});
    // The handshake went to the punch alone; the listener made no connection for it.
    EXPECT_TRUE(accepted.empty());

    // Once the punch is cancelled, the listener takes the endpoint again.
    punch->cancel();
    // True here means an error: a cancelled connection refuses to send.
    EXPECT_TRUE(punch->send(Bytes{0xA0}));
    EXPECT_FALSE(phoneLink->send(bytes("again")));
    dispatcher.runUntilIdle();
    EXPECT_EQ(accepted.size(), 1u);
    // Still the one "handshake" from before the cancel.
    EXPECT_EQ(punchInbox.got.size(), 1u);
}

TEST_F(SimulatedNetworkTest, CancelledConnectionDropsItsReceiveAndTheNextDatagramMakesANewOne) {
    auto listener = listen(7810);
    auto phoneLink = clientConnection(phone);
    EXPECT_FALSE(phoneLink->send(bytes("one")));
    dispatcher.runUntilIdle();
    ASSERT_EQ(accepted.size(), 1u);
    std::vector<ConnectionState> states;
    accepted[0]->setStateHandler([&](ConnectionState state, std::error_code) { states.push_back(state); });
    bool called = false;
    accepted[0]->cancel();
    // A receive on a cancelled connection is dropped without a call, not even one with an error. A
    // connection that failed to start does answer its receive with an error.
    accepted[0]->receive([&](std::optional<Bytes>, std::error_code) { called = true; });
    EXPECT_FALSE(phoneLink->send(bytes("two")));
    dispatcher.runUntilIdle();
    EXPECT_FALSE(called);
    EXPECT_EQ(states, std::vector<ConnectionState>{ConnectionState::cancelled});
    EXPECT_EQ(accepted[0]->send(bytes("late")), std::errc::not_connected);
    ASSERT_EQ(accepted.size(), 2u);
    // This also watches the cancelled connection at index 0, whose inbox gets nothing, so index 1
    // is the one to check.
    watchAccepted();
    dispatcher.runUntilIdle();
    EXPECT_EQ(inboxes[1].got, std::vector<std::string>{"two"});
}

TEST_F(SimulatedNetworkTest, UnreadDatagramsAreBoundedAndACancelledListenerTakesNoNewEndpoints) {
    auto listener = listen(7810);
    auto phoneLink = clientConnection(phone);
    // Nobody is receiving yet, so datagrams pile up on the accepted connection. The forty beyond
    // the limit are lost, but their sends still report success.
    for (std::size_t i = 0; i < detail::PortConnection::waitingLimit + 40; ++i)
        EXPECT_FALSE(phoneLink->send(bytes(std::to_string(i))));
    dispatcher.runUntilIdle();
    ASSERT_EQ(accepted.size(), 1u);
    watchAccepted();
    dispatcher.runUntilIdle();
    ASSERT_EQ(inboxes[0].got.size(), detail::PortConnection::waitingLimit);
    // The oldest datagram survives, so a full queue doesn't push out its front.
    EXPECT_EQ(inboxes[0].got.front(), "0");

    listener->cancel();
    dispatcher.runUntilIdle();
    EXPECT_EQ(listenerStates.back(), ListenerState::cancelled);
    auto tabletLink = tablet.connect(Endpoint{*IpAddress::parse("fd00::1"), 7810});
    tabletLink->start(dispatcher.main());
    dispatcher.runUntilIdle();
    // Sending to an endpoint where nobody listens is no error for the sender.
    EXPECT_FALSE(tabletLink->send(bytes("nobody")));
    // The existing connection still serves its endpoint.
    EXPECT_FALSE(phoneLink->send(bytes("still")));
    dispatcher.runUntilIdle();
    EXPECT_EQ(accepted.size(), 1u);
    EXPECT_EQ(inboxes[0].got.back(), "still");
}

TEST_F(SimulatedNetworkTest, ConnectionsFailWhenTheirFamilyOrPortIsNotThere) {
    std::vector<std::pair<ConnectionState, std::error_code>> seen;
    // The phone has no IPv6 address; the port is the phone's already.
    auto first = phone.connect(hostEndpoint, 50000);
    // Started before the cases below, so it is the one that holds port 50000.
    first->start(dispatcher.main());
    const std::vector<std::shared_ptr<Connection>> cases = {phone.connect(Endpoint{*IpAddress::parse("fd00::1"), 7810}), phone.connect(hostEndpoint, 50000)};
    for (const auto& connection : cases) {
        connection->setStateHandler([&](ConnectionState state, std::error_code error) { seen.emplace_back(state, error); });
        Inbox inbox;
        connection->start(dispatcher.main());
        // The receive is placed before the dispatcher runs, so it is pending when the start fails
        // and gets exactly one error.
        inbox.watch(connection);
        dispatcher.runUntilIdle();
        EXPECT_EQ(inbox.errors.size(), 1u);
        EXPECT_EQ(connection->send(bytes("x")), std::errc::not_connected);
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(ConnectionState::failed, std::make_error_code(std::errc::address_family_not_supported)));
    EXPECT_EQ(seen[1], std::make_pair(ConnectionState::failed, std::make_error_code(std::errc::address_in_use)));
}

TEST_F(SimulatedNetworkTest, LatencyAndFilterShapeWhatArrives) {
    auto listener = listen(7810);
    network.setLatency(0.25);
    // Returning false drops the datagram, which the sender isn't told.
    network.setFilter([](const SimulatedNetwork::Datagram& datagram) { return text(datagram.content) != "lost"; });
    auto phoneLink = clientConnection(phone);
    EXPECT_FALSE(phoneLink->send(bytes("lost")));
    EXPECT_FALSE(phoneLink->send(bytes("kept")));
    // After 0.2 the latency of 0.25 hasn't passed; the further 0.1 makes 0.3, and the datagram
    // arrives.
    dispatcher.advance(0.2);
    EXPECT_TRUE(accepted.empty());
    dispatcher.advance(0.1);
    ASSERT_EQ(accepted.size(), 1u);
    watchAccepted();
    dispatcher.runUntilIdle();
    EXPECT_EQ(inboxes[0].got, std::vector<std::string>{"kept"});
    host.addName("stun.test", *IpAddress::parse("10.0.0.9"));
    EXPECT_EQ(host.resolve("stun.test", 3478), (std::vector<Endpoint>{{*IpAddress::parse("10.0.0.9"), 3478}}));
    EXPECT_TRUE(host.resolve("nowhere.test", 3478).empty());
}

}  // namespace
}  // namespace platform
