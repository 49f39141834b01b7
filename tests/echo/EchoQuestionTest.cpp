#include "Vorlane/Reach/EchoQuestion.hpp"
#include "Platform/Network/SimulatedNetwork.hpp"
#include "Platform/Dispatch/VirtualDispatcher.hpp"
#include "tests/echo/StunResponse.hpp"

#include <gtest/gtest.h>

namespace {

using vorlane::EchoQuestion;
using ostrel::EchoService;
using ostrel::OutsideEndpoint;
using platform::Connection;
using platform::Endpoint;
using platform::IpAddress;

// How one simulated echo service behaves.
struct Behaviour {
    std::optional<double> answerAfter;  // none: a bound socket that never answers
    bool onlySecondRequest = false;     // drops the first request
    bool strayFirst = false;            // first answers another transaction
    std::uint16_t seenPort = 0;         // the outside port it reports; 0: the sender's
};

class EchoQuestionTest : public ::testing::Test {
protected:
    void SetUp() override {
        listener = host.makeListener(7810);
        listener->setNewConnectionHandler([this](std::shared_ptr<Connection> connection) {
            strangers.push_back(connection->remote());
            strangerConnections.push_back(connection);
        });
        listener->start(dispatcher.main());
        dispatcher.runUntilIdle();
    }

    void TearDown() override {
        for (auto& connection : strangerConnections) connection->cancel();
        for (auto& connection : serving) connection->cancel();
        listener->cancel();
        for (auto& service : services) service->cancel();
        dispatcher.runUntilIdle();
    }

    // An echo service on its own machine, answering as `behaviour` says.
    EchoService service(const char* address, std::uint16_t port, Behaviour behaviour) {
        auto& machine = network.addMachine({*IpAddress::parse(address)});
        auto listening = machine.makeListener(port);
        listening->setNewConnectionHandler([this, behaviour](std::shared_ptr<Connection> connection) {
            connection->start(dispatcher.main());
            serving.push_back(connection);
            serve(connection, behaviour, std::make_shared<int>(0));
        });
        listening->start(dispatcher.main());
        services.push_back(listening);
        dispatcher.runUntilIdle();
        return {address, port};
    }

    void serve(const std::shared_ptr<Connection>& connection, Behaviour behaviour, std::shared_ptr<int> count) {
        connection->receive([this, connection, behaviour, count](std::optional<platform::Bytes> content,
                                                                 std::error_code) {
            if (!content) return;
            requestsSeen.push_back(dispatcher.manualClock().uptimeNow());
            const int number = ++*count;
            if (echo_test::isBindingRequest(*content) && behaviour.answerAfter &&
                !(behaviour.onlySecondRequest && number == 1)) {
                Endpoint seen = connection->remote();
                if (behaviour.seenPort) seen.port = behaviour.seenPort;
                auto answer = echo_test::stunResponse(*content, seen);
                dispatcher.main().postAfter(*behaviour.answerAfter, [connection, answer, behaviour]() mutable {
                    if (behaviour.strayFirst) {
                        auto stray = answer;
                        stray[19] ^= 0xFF;
                        (void)connection->send(stray);
                    }
                    (void)connection->send(answer);
                });
            }
            serve(connection, behaviour, count);
        });
    }

    struct Outcome {
        int calls = 0;
        double at = 0;
        EchoQuestion::Answers answers;
    };

    std::shared_ptr<Outcome> askEach(const std::vector<EchoService>& list, double timeout = 2.5) {
        auto outcome = std::make_shared<Outcome>();
        EchoQuestion::askEach({host, dispatcher.main(), &dispatcher.taskPool()}, list, 7810, false, timeout,
                              [this, outcome](EchoQuestion::Answers answers) {
                                  ++outcome->calls;
                                  outcome->at = dispatcher.manualClock().uptimeNow() - start;
                                  outcome->answers = std::move(answers);
                              });
        return outcome;
    }
    std::shared_ptr<Outcome> ask(const std::vector<EchoService>& list, double timeout = 2.5) {
        auto outcome = std::make_shared<Outcome>();
        EchoQuestion::ask({host, dispatcher.main(), &dispatcher.taskPool()}, list, 7810, false, timeout,
                          [this, outcome](std::optional<OutsideEndpoint> answer) {
                              ++outcome->calls;
                              outcome->at = dispatcher.manualClock().uptimeNow() - start;
                              outcome->answers = {answer};
                          });
        return outcome;
    }

    platform::VirtualDispatcher dispatcher;
    platform::SimulatedNetwork network{dispatcher.main(), 0.01};
    platform::SimulatedNetwork::Machine& host = network.addMachine({*IpAddress::parse("10.0.0.1")});
    std::shared_ptr<platform::Listener> listener;
    std::vector<std::shared_ptr<platform::Listener>> services;
    std::vector<Endpoint> strangers;
    std::vector<std::shared_ptr<Connection>> strangerConnections, serving;
    std::vector<double> requestsSeen;
    double start = dispatcher.manualClock().uptimeNow();
};

const OutsideEndpoint seenAsItself{"10.0.0.1", 7810};

TEST_F(EchoQuestionTest, CompletionTimes) {
    struct Case {
        const char* name;
        bool each;
        Behaviour first, second;
        double timeout;
        std::vector<std::optional<OutsideEndpoint>> answers;
        double at;  // seconds after the start, latency included
    };
    const Case cases[] = {
        {"ask: the second answers first", false, {0.5}, {0.1, false, false, 40000}, 2.5,
         {OutsideEndpoint{"10.0.0.1", 40000}}, 0.12},
        {"ask: nobody answers", false, {}, {}, 2.5, {std::nullopt}, 2.5},
        {"each: only one answers, grace after it", true, {0.2}, {}, 2.5, {seenAsItself, std::nullopt}, 1.02},
        {"each: grace cut short by the time-out", true, {0.2}, {}, 0.5, {seenAsItself, std::nullopt}, 0.5},
        {"each: both within the grace", true, {0.2}, {0.5}, 2.5, {seenAsItself, seenAsItself}, 0.52},
        {"each: a port per destination", true, {0.1, false, false, 40001}, {0.1, false, false, 40002}, 2.5,
         {OutsideEndpoint{"10.0.0.1", 40001}, OutsideEndpoint{"10.0.0.1", 40002}}, 0.12},
        {"each: only the resend is answered", true, {0.0, true}, {0.0, true}, 2.5, {seenAsItself, seenAsItself},
         0.62},
        {"each: a stray answer is passed over", true, {0.1, false, true}, {0.1}, 2.5, {seenAsItself, seenAsItself},
         0.12},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh addresses per case, so services of one case cannot answer another.
        const std::string a = "198.51.100." + std::to_string(++index * 2), b = "198.51.100." + std::to_string(index * 2 + 1);
        const std::vector<EchoService> list{service(a.c_str(), 3478, c.first), service(b.c_str(), 19302, c.second)};
        start = dispatcher.manualClock().uptimeNow();
        auto outcome = c.each ? askEach(list, c.timeout) : ask(list, c.timeout);
        dispatcher.advance(5);
        EXPECT_EQ(outcome->calls, 1);
        EXPECT_EQ(outcome->answers, c.answers);
        EXPECT_NEAR(outcome->at, c.at, 1e-6);
    }
}

TEST_F(EchoQuestionTest, RequestsAreResentOnceAndConnectionsEndWithTheQuestion) {
    const std::vector<EchoService> list{service("198.51.100.1", 3478, {}), service("198.51.100.2", 19302, {1.5})};
    auto outcome = ask(list);
    dispatcher.advance(5);
    ASSERT_EQ(outcome->calls, 1);
    EXPECT_EQ(outcome->answers[0], seenAsItself);
    // Each service got the request at once and again 0.6 s later, no more.
    ASSERT_EQ(requestsSeen.size(), 4u);
    EXPECT_NEAR(requestsSeen[2] - requestsSeen[0], 0.6, 1e-6);
    // The answer to the resend came after the question was done; with the
    // question's connection cancelled it reached the listener instead.
    const Endpoint second{*IpAddress::parse("198.51.100.2"), 19302};
    EXPECT_EQ(strangers, std::vector<Endpoint>{second});
    const std::vector<EchoService> again{service("198.51.100.3", 3478, {0.1}), service("198.51.100.4", 19302, {0.3})};
    auto next = ask(again);
    dispatcher.advance(5);
    EXPECT_EQ(next->calls, 1);
    EXPECT_EQ(strangers, (std::vector<Endpoint>{second, Endpoint{*IpAddress::parse("198.51.100.4"), 19302}}));
}

TEST_F(EchoQuestionTest, NamesResolveAndUnusableServicesLeaveTheirEntryEmpty) {
    const auto known = service("198.51.100.9", 3478, {0.1});
    host.addName("echo.test", *IpAddress::parse(known.host));
    const std::vector<EchoService> list{{"echo.test", 3478}, {"nowhere.test", 3478}, {"::1", 3478}, {"198.51.100.9", 0}};
    auto outcome = askEach(list, 1.0);
    dispatcher.advance(5);
    ASSERT_EQ(outcome->calls, 1);
    EXPECT_EQ(outcome->answers, (EchoQuestion::Answers{seenAsItself, std::nullopt, std::nullopt, std::nullopt}));
    // The grace after the one answer ends it before the time-out.
    EXPECT_NEAR(outcome->at, 0.92, 1e-6);

    auto none = askEach({}, 1.0);
    auto first = ask({}, 1.0);
    dispatcher.advance(5);
    EXPECT_EQ(none->calls, 1);
    EXPECT_TRUE(none->answers.empty());
    EXPECT_EQ(first->answers, EchoQuestion::Answers{std::nullopt});
}

}  // namespace
