#include "Vorlane/Reach/EchoQuestion.hpp"
#include "Ostrel/Reach/PortMapping.hpp"
#include "Platform/Network/AsioNetwork.hpp"
#include "tests/reach2/Coturn.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;
using vorlane::EchoQuestion;
using ostrel::OutsideEndpoint;

// Real UDP on loopback: the questions leave from a running listener's port
// and coturn answers them.
class EchoCoturnTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!reach2_test::Coturn::installed()) GTEST_SKIP() << "coturn is not installed";
        ASSERT_TRUE(coturn.ok()) << "coturn did not answer on loopback";
        mainThread = std::thread([this] { dispatcher.runMain(); });
        listener = network->makeListener(0);
        auto ready = std::make_shared<std::promise<void>>();
        auto once = std::make_shared<std::once_flag>();
        listener->setStateHandler([ready, once](platform::ListenerState, std::error_code) {
            std::call_once(*once, [&] { ready->set_value(); });
        });
        listener->setNewConnectionHandler([](std::shared_ptr<platform::Connection> connection) { connection->cancel(); });
        listener->start(dispatcher.main());
        ASSERT_EQ(ready->get_future().wait_for(5s), std::future_status::ready);
        ASSERT_TRUE(listener->port());
    }
    void TearDown() override {
        if (!mainThread.joinable()) return;
        if (listener) listener->cancel();
        network.reset();
        dispatcher.stop();
        mainThread.join();
    }

    template <class T>
    static T await(std::future<T> future) {
        if (future.wait_for(6s) != std::future_status::ready) {
            ADD_FAILURE() << "no completion within 6 s";
            std::abort();
        }
        return future.get();
    }

    std::vector<ostrel::EchoService> services(const std::vector<std::uint16_t>& ports) const {
        std::vector<ostrel::EchoService> out;
        for (auto port : ports) out.push_back({"127.0.0.1", port});
        return out;
    }

    EchoQuestion::Context context() { return {*network, dispatcher.main(), &dispatcher.taskPool()}; }

    reach2_test::Coturn coturn;
    platform::AsioDispatcher dispatcher{{1, 1}};
    std::unique_ptr<platform::AsioNetwork> network = std::make_unique<platform::AsioNetwork>(dispatcher);
    std::shared_ptr<platform::Listener> listener;
    std::thread mainThread;
};

TEST_F(EchoCoturnTest, BothServicesSeeTheListenersPort) {
    auto done = std::make_shared<std::promise<EchoQuestion::Answers>>();
    dispatcher.main().post([&, done] {
        EchoQuestion::askEach(context(), services(coturn.ports()), *listener->port(), false, 2.5,
                              [this, done](EchoQuestion::Answers answers) {
                                  EXPECT_TRUE(dispatcher.main().isCurrent());
                                  done->set_value(std::move(answers));
                              });
    });
    const auto answers = await(done->get_future());
    const OutsideEndpoint expected{"127.0.0.1", *listener->port()};
    EXPECT_EQ(answers, (EchoQuestion::Answers{expected, expected}));
    EXPECT_EQ(ostrel::portMapping(answers), ostrel::PortMapping::sameForAll);
}

TEST_F(EchoCoturnTest, ASilentServiceLeavesTheAnswerToTheOther) {
    // Bound, never read: requests to it simply go unanswered.
    auto silent = platform::BlockingUdpSocket::openV4();
    ASSERT_TRUE(silent && silent->bind({*platform::IpAddress::parse("127.0.0.1"), 0}));
    const std::vector<std::uint16_t> ports{*silent->localPort(), coturn.ports()[0]};

    auto first = std::make_shared<std::promise<std::optional<OutsideEndpoint>>>();
    auto each = std::make_shared<std::promise<EchoQuestion::Answers>>();
    const auto started = std::chrono::steady_clock::now();
    dispatcher.main().post([&, first] {
        EchoQuestion::ask(context(), services(ports), *listener->port(), false, 2.5,
                          [first](std::optional<OutsideEndpoint> answer) { first->set_value(answer); });
    });
    EXPECT_EQ(await(first->get_future()), (OutsideEndpoint{"127.0.0.1", *listener->port()}));
    // The first answer ends ask at once, long before the time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);

    dispatcher.main().post([&, each] {
        EchoQuestion::askEach(context(), services(ports), *listener->port(), false, 2.5,
                              [each](EchoQuestion::Answers answers) { each->set_value(std::move(answers)); });
    });
    EXPECT_EQ(await(each->get_future()),
              (EchoQuestion::Answers{std::nullopt, OutsideEndpoint{"127.0.0.1", *listener->port()}}));
}

}  // namespace
