#pragma once

// Asks echo services (STUN) how one local UDP port of this device is seen from
// the internet. Every question leaves from that one port over IPv4; when a
// listener of the network already holds the port, the questions leave from
// its socket and the answers are routed back to them by endpoint.

#include "Ostrel/Reach/EchoService.hpp"
#include "Ostrel/Reach/OutsideEndpoint.hpp"
#include "Platform/Dispatch/Dispatch.hpp"
#include "Platform/Network/Network.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane {

class EchoQuestion : public std::enable_shared_from_this<EchoQuestion> {
public:
    using Answers = std::vector<std::optional<ostrel::OutsideEndpoint>>;
    using FirstCompletion = std::function<void(std::optional<ostrel::OutsideEndpoint>)>;
    using EachCompletion = std::function<void(Answers)>;

    // A request is sent again this long after its connection became ready.
    static constexpr double resendAfter = 0.6;
    // askEach waits this long for the others once the first answer came.
    static constexpr double graceAfterFirst = 0.8;

    // Two public services of two providers, on ports 3478 and 19302.
    static const std::vector<ostrel::EchoService>& publicServices();

    // Where the question runs: the network its connections are made on, the
    // serial queue of every handler, timer and the completion, and where
    // names are resolved (a blocking call; numeric addresses need none). With
    // no resolver, names are resolved on `queue`.
    struct Context {
        platform::Network& network;
        platform::Executor& queue;
        platform::Executor* resolver = nullptr;
    };

    // The first endpoint that arrives, or nothing at the time-out. Called
    // exactly once, on the queue. `avoidingTunnels` is taken for the
    // parameters of the connections; the UDP layer here has no interface
    // rules, so it changes nothing.
    static void ask(const Context& context, std::span<const ostrel::EchoService> services, std::uint16_t localPort,
                    bool avoidingTunnels, double timeout, FirstCompletion completion);
    // One answer per service in the order given, once all answered, a short
    // grace after the first, or at the time-out, whichever comes first.
    static void askEach(const Context& context, std::span<const ostrel::EchoService> services, std::uint16_t localPort,
                        bool avoidingTunnels, double timeout, EachCompletion completion);

    EchoQuestion(const Context& context, bool wantsAll, EachCompletion completion, std::size_t serviceCount);
    ~EchoQuestion();
    EchoQuestion(const EchoQuestion&) = delete;
    EchoQuestion& operator=(const EchoQuestion&) = delete;

private:
    static void run(const Context& context, std::span<const ostrel::EchoService> services, std::uint16_t localPort,
                    double timeout, bool wantsAll, EachCompletion completion);
    void open(const platform::Endpoint& service, std::uint16_t localPort, std::size_t index);
    void listen(const std::shared_ptr<platform::Connection>& connection, ostrel::Bytes transaction, std::size_t index);
    void got(ostrel::OutsideEndpoint endpoint, std::size_t index);
    void finish();

    platform::Network& network_;
    platform::Executor& queue_;
    std::vector<std::shared_ptr<platform::Connection>> connections_;
    std::vector<std::shared_ptr<platform::Scheduled>> timers_;
    Answers answers_;
    bool isDone_ = false;
    bool isClosing_ = false;
    const bool wantsAll_;
    EachCompletion completion_;
};

}  // namespace vorlane
