#include "Platform/Network/AsioNetwork.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

namespace platform {
namespace {

using namespace std::chrono_literals;

// Real sockets on loopback only. MAIN runs on a thread of the test; every wait
// is bounded.
class AsioNetworkTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        loopback = *IpAddress::parse(GetParam());
        mainThread = std::thread([this] { dispatcher.runMain(); });
    }
    void TearDown() override {
        network.reset();
        dispatcher.stop();
        mainThread.join();
    }

    template <class T>
    static T await(std::future<T> future) {
        if (future.wait_for(5s) != std::future_status::ready) {
            ADD_FAILURE() << "nothing within 5 s";
            std::abort();
        }
        return future.get();
    }

    // Starts a listener and waits for its first state.
    std::pair<ListenerState, std::error_code> startListener(const std::shared_ptr<Listener>& listener) {
        auto state = std::make_shared<std::promise<std::pair<ListenerState, std::error_code>>>();
        auto once = std::make_shared<std::once_flag>();
        listener->setStateHandler([state, once](ListenerState s, std::error_code e) {
            std::call_once(*once, [&] { state->set_value({s, e}); });
        });
        listener->start(dispatcher.main());
        return await(state->get_future());
    }

    // Starts a connection on MAIN and waits until it is ready (or not).
    ConnectionState startConnection(const std::shared_ptr<Connection>& connection) {
        auto state = std::make_shared<std::promise<ConnectionState>>();
        auto once = std::make_shared<std::once_flag>();
        connection->setStateHandler([state, once](ConnectionState s, std::error_code) {
            std::call_once(*once, [&] { state->set_value(s); });
        });
        connection->start(dispatcher.main());
        return await(state->get_future());
    }

    static std::future<Bytes> nextDatagram(const std::shared_ptr<Connection>& connection) {
        auto got = std::make_shared<std::promise<Bytes>>();
        connection->receive([got](std::optional<Bytes> content, std::error_code) { got->set_value(content.value_or(Bytes{})); });
        return got->get_future();
    }

    AsioDispatcher dispatcher{{1, 1}};
    std::unique_ptr<AsioNetwork> network = std::make_unique<AsioNetwork>(dispatcher);
    IpAddress loopback;
    std::thread mainThread;
};

TEST_P(AsioNetworkTest, ListenerMakesAConnectionPerClientAndAnswersReachIt) {
    auto listener = network->makeListener(0);
    auto accepted = std::make_shared<std::promise<std::shared_ptr<Connection>>>();
    listener->setNewConnectionHandler([this, accepted](std::shared_ptr<Connection> connection) {
        connection->start(dispatcher.main());
        accepted->set_value(connection);
    });
    ASSERT_EQ(startListener(listener).first, ListenerState::ready);
    ASSERT_TRUE(listener->port());

    auto client = network->connect(Endpoint{loopback, *listener->port()});
    if (startConnection(client) != ConnectionState::ready) GTEST_SKIP() << GetParam() << " is not usable here";
    ASSERT_FALSE(client->send(Bytes{1, 2, 3}));
    auto connection = await(accepted->get_future());
    EXPECT_EQ(connection->remote(), (Endpoint{loopback, *client->localPort()}));
    EXPECT_EQ(await(nextDatagram(connection)), (Bytes{1, 2, 3}));

    auto answer = nextDatagram(client);
    ASSERT_FALSE(connection->send(Bytes(1200, 0x5A)));
    EXPECT_EQ(await(std::move(answer)), Bytes(1200, 0x5A));
    // The same client again comes on the same connection.
    auto second = nextDatagram(connection);
    ASSERT_FALSE(client->send(Bytes{4}));
    EXPECT_EQ(await(std::move(second)), Bytes{4});
}

TEST_P(AsioNetworkTest, PunchLeavesFromTheListenersPortAndItsAnswerComesBackToIt) {
    auto listener = network->makeListener(0);
    bool madeConnection = false;
    listener->setNewConnectionHandler([&](std::shared_ptr<Connection>) { madeConnection = true; });
    ASSERT_EQ(startListener(listener).first, ListenerState::ready);
    const std::uint16_t port = *listener->port();

    // The peer: a socket of its own that hears only from the listener's endpoint.
    auto peer = network->connect(Endpoint{loopback, port});
    if (startConnection(peer) != ConnectionState::ready) GTEST_SKIP() << GetParam() << " is not usable here";
    auto punch = network->connect(Endpoint{loopback, *peer->localPort()}, port);
    ASSERT_EQ(startConnection(punch), ConnectionState::ready);
    EXPECT_EQ(punch->localPort(), port);

    auto punched = nextDatagram(peer);
    ASSERT_FALSE(punch->send(Bytes{0xA0}));
    EXPECT_EQ(await(std::move(punched)), Bytes{0xA0});  // so it came from the listener's port
    auto answered = nextDatagram(punch);
    ASSERT_FALSE(peer->send(Bytes{7, 7}));
    EXPECT_EQ(await(std::move(answered)), (Bytes{7, 7}));
    std::promise<bool> made;
    dispatcher.main().post([&] { made.set_value(madeConnection); });
    EXPECT_FALSE(await(made.get_future()));
}

INSTANTIATE_TEST_SUITE_P(Loopback, AsioNetworkTest, ::testing::Values("127.0.0.1", "::1"),
                         [](const auto& info) { return std::string(info.param[0] == ':' ? "IPv6" : "IPv4"); });

// The listener's one socket takes IPv4 and IPv6 alike, so one case covers both.
TEST(AsioListener, SecondListenerOnTheSamePortFails) {
    AsioDispatcher dispatcher{{1, 1}};
    AsioNetwork network(dispatcher);
    std::thread mainThread([&] { dispatcher.runMain(); });
    std::promise<std::uint16_t> firstPort;
    std::promise<std::pair<ListenerState, std::error_code>> secondState;
    auto first = network.makeListener(0);
    std::shared_ptr<Listener> second;
    first->setStateHandler([&](ListenerState, std::error_code) { firstPort.set_value(first->port().value_or(0)); });
    first->start(dispatcher.main());
    auto portFuture = firstPort.get_future();
    ASSERT_EQ(portFuture.wait_for(5s), std::future_status::ready);
    const std::uint16_t port = portFuture.get();
    ASSERT_NE(port, 0);
    second = network.makeListener(port);
    second->setStateHandler([&](ListenerState state, std::error_code error) { secondState.set_value({state, error}); });
    second->start(dispatcher.main());
    auto stateFuture = secondState.get_future();
    ASSERT_EQ(stateFuture.wait_for(5s), std::future_status::ready);
    const auto [state, error] = stateFuture.get();
    EXPECT_EQ(state, ListenerState::failed);
    EXPECT_EQ(error, std::errc::address_in_use) << error.message();
    dispatcher.stop();
    mainThread.join();
}

TEST(AsioNetworkResolve, NumericAddressesNeedNoLookup) {
    AsioDispatcher dispatcher{{1, 1}};
    AsioNetwork network(dispatcher);
    EXPECT_EQ(network.resolve("::1", 3478), (std::vector<Endpoint>{{*IpAddress::parse("::1"), 3478}}));
    EXPECT_EQ(network.resolve("localhost", 9).empty(), false);
    EXPECT_TRUE(network.resolve("", 9).empty());
}

}  // namespace
}  // namespace platform
