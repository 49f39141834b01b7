#include "Vorlane/Reach/EchoQuestion.hpp"

#include "Ostrel/Reach/STUN.hpp"
#include "Platform/Codec/Crypto.hpp"

namespace vorlane {

const std::vector<ostrel::EchoService>& EchoQuestion::publicServices() {
    static const std::vector<ostrel::EchoService> services{
        {"stun.cloudflare.com", 3478},
        {"stun.l.google.com", 19302},
    };
    return services;
}

EchoQuestion::EchoQuestion(const Context& context, bool wantsAll, EachCompletion completion,
                           std::size_t serviceCount)
    : network_(context.network),
      queue_(context.queue),
      answers_(serviceCount),
      wantsAll_(wantsAll),
      completion_(std::move(completion)) {}

EchoQuestion::~EchoQuestion() {
    // Dropped unfinished (its queue went away): let go of the connections.
    for (auto& connection : connections_) connection->cancel();
}

void EchoQuestion::ask(const Context& context, std::span<const ostrel::EchoService> services, std::uint16_t localPort,
                       bool, double timeout, FirstCompletion completion) {
    run(context, services, localPort, timeout, false,
        [completion = std::move(completion)](Answers answers) {
            for (auto& answer : answers)
                if (answer) return completion(std::move(answer));
            completion(std::nullopt);
        });
}

void EchoQuestion::askEach(const Context& context, std::span<const ostrel::EchoService> services, std::uint16_t localPort,
                           bool, double timeout, EachCompletion completion) {
    run(context, services, localPort, timeout, true, std::move(completion));
}

void EchoQuestion::run(const Context& context, std::span<const ostrel::EchoService> services, std::uint16_t localPort,
                       double timeout, bool wantsAll, EachCompletion completion) {
    auto question = std::make_shared<EchoQuestion>(context, wantsAll, std::move(completion), services.size());
    for (std::size_t index = 0; index < services.size(); ++index) {
        const auto& service = services[index];
        if (service.port == 0) continue;
        if (auto numeric = platform::IpAddress::parse(service.host)) {
            // Always IPv4: an IPv6 literal has no way in here.
            if (numeric->isV4() && numeric->scopeId() == 0)
                question->open({*numeric, service.port}, localPort, index);
            continue;
        }
        // A name resolves off the question's queue when a resolver is given,
        // and the connection is opened back on it.
        auto resolveAndOpen = [question, host = service.host, port = service.port, localPort, index] {
            std::optional<platform::Endpoint> found;
            for (const auto& endpoint : question->network_.resolve(host, port))
                if (endpoint.address.isV4()) {
                    found = endpoint;
                    break;
                }
            if (!found) return;
            question->queue_.post([question, endpoint = *found, localPort, index] {
                if (!question->isDone_) question->open(endpoint, localPort, index);
            });
        };
        if (context.resolver) context.resolver->post(std::move(resolveAndOpen));
        else resolveAndOpen();
    }
    question->timers_.push_back(context.queue.postAfter(timeout, [question] { question->finish(); }));
}

void EchoQuestion::open(const platform::Endpoint& service, std::uint16_t localPort, std::size_t index) {
    ostrel::Bytes transaction = platform::crypto::randomBytes(ostrel::STUN::transactionLength);
    auto request = ostrel::STUN::bindingRequest(transaction);
    if (!request) return;
    auto connection = network_.connect(service, localPort);
    connections_.push_back(connection);
    std::weak_ptr<platform::Connection> weakConnection = connection;
    // The time-out holds the question until it has run; the connections'
    // handlers hold it weakly, so that no cycle outlives it.
    std::weak_ptr<EchoQuestion> weak = weak_from_this();
    connection->setStateHandler([weak, weakConnection, request = *request](platform::ConnectionState state,
                                                                          std::error_code) {
        auto self = weak.lock();
        if (!self || state != platform::ConnectionState::ready || self->isDone_) return;
        auto connection = weakConnection.lock();
        if (!connection) return;
        (void)connection->send(request);
        self->timers_.push_back(self->queue_.postAfter(resendAfter, [weak, weakConnection, request] {
            auto self = weak.lock();
            if (!self || self->isDone_) return;
            if (auto again = weakConnection.lock()) (void)again->send(request);
        }));
    });
    listen(connection, std::move(transaction), index);
    connection->start(queue_);
}

void EchoQuestion::listen(const std::shared_ptr<platform::Connection>& connection, ostrel::Bytes transaction,
                          std::size_t index) {
    std::weak_ptr<platform::Connection> weakConnection = connection;
    std::weak_ptr<EchoQuestion> weak = weak_from_this();
    connection->receive([weak, weakConnection, transaction = std::move(transaction), index](
                            std::optional<platform::Bytes> content, std::error_code error) mutable {
        auto self = weak.lock();
        if (!self) return;
        if (content) {
            if (auto mapped = ostrel::STUN::mappedAddress(*content, transaction)) {
                self->got(ostrel::OutsideEndpoint{mapped->address, mapped->port}, index);
                return;
            }
        }
        // A failed connection stops listening; the time-out still ends the question.
        if (error && !content) return;
        if (self->isDone_) return;
        if (auto connection = weakConnection.lock()) self->listen(connection, std::move(transaction), index);
    });
}

void EchoQuestion::got(ostrel::OutsideEndpoint endpoint, std::size_t index) {
    if (isDone_) return;
    answers_[index] = std::move(endpoint);
    if (wantsAll_) {
        for (const auto& answer : answers_) {
            if (answer) continue;
            if (!isClosing_) {
                isClosing_ = true;
                timers_.push_back(queue_.postAfter(graceAfterFirst, [self = shared_from_this()] { self->finish(); }));
            }
            return;
        }
    }
    finish();
}

void EchoQuestion::finish() {
    if (isDone_) return;
    isDone_ = true;
    auto connections = std::move(connections_);
    connections_.clear();
    for (auto& connection : connections) connection->cancel();
    // The timers hold the question; dropping them lets it go at once.
    auto timers = std::move(timers_);
    timers_.clear();
    for (auto& timer : timers) timer->cancel();
    auto completion = std::move(completion_);
    completion(std::move(answers_));
}

}  // namespace vorlane
