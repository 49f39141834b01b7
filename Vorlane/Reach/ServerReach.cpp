#include "Vorlane/Reach/ServerReach.hpp"

#include "Ostrel/Reach/Direct.hpp"
#include "Vorlane/Reach/EchoServices.hpp"
#include "Vorlane/Reach/NetworkReport.hpp"
#include "Vorlane/Server/Log.hpp"
#include "Vorlane/main/HostOptions.hpp"

#include <unistd.h>

#include <algorithm>

namespace vorlane {

namespace {

std::string processHostName() {
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0) return {};
    return buffer;
}

}  // namespace

std::shared_ptr<ServerReach> ServerReach::make(ServerReachSetup setup) {
    if (setup.echoServices.empty() && !setup.echoServiceOption) {
        setup.echoServices = EchoServices::forServer();
        setup.echoServiceOption = HostOptions::echoService.has_value();
        // With a test echo service, the ways told may carry a merely
        // well-formed outside endpoint (a loopback one, say).
        if (HostOptions::waysChecking) ostrel::MacWays::checking = true;
    }
    if (!setup.testIPv6) setup.testIPv6 = HostOptions::testIPv6;
    if (!setup.interfaces) setup.interfaces = [] { return platform::interfaces::list(); };
    if (!setup.networkHostName) setup.networkHostName = processHostName;
    return std::shared_ptr<ServerReach>(new ServerReach(std::move(setup)));
}

ServerReach::ServerReach(ServerReachSetup setup)
    : setup_(std::move(setup)),
      links_(setup_.punchLinks ? setup_.punchLinks : &ownLinks_),
      targets_(setup_.punchTargets ? setup_.punchTargets : &ownTargets_) {}

double ServerReach::now() const { return setup_.dispatcher->clock().uptimeNow(); }

platform::Executor& ServerReach::main() const { return setup_.dispatcher->main(); }

void ServerReach::askEcho(std::uint16_t port, std::function<void(std::optional<ostrel::OutsideEndpoint>)> answer) {
    vorlane::EchoQuestion::ask({*setup_.network, main(), &setup_.dispatcher->taskPool()}, setup_.echoServices, port,
                              false, echoTimeout, std::move(answer));
}

void ServerReach::learnOutside() {
    const auto port = setup_.listenerPort();
    if (!(now() - lastOutsideQuestion_ > outsideQuestionEvery) || !port) return;
    lastOutsideQuestion_ = now();
    std::weak_ptr<ServerReach> weak = weak_from_this();
    const std::uint16_t listening = *port;
    askEcho(listening, [weak, listening](std::optional<ostrel::OutsideEndpoint> seen) {
        auto self = weak.lock();
        if (!self) return;
        if (seen && seen->isOfTheInternet()) {
            if (self->outside_ != seen)
                log(std::string("ways: this Mac's port is seen from the internet") +
                    (seen->port == listening ? " as the same port" : " as another port"));
            self->outside_ = std::move(seen);
        } else {
            if (self->outside_) log("ways: not seen from the internet just now");
            self->outside_.reset();
        }
    });
}

std::optional<ostrel::OutsideEndpoint> ServerReach::outside6() const {
    const auto port = setup_.listenerPort();
    if (!port) return std::nullopt;
    if (setup_.testIPv6) return ostrel::OutsideEndpoint{*setup_.testIPv6, *port};
    const auto interfaces = setup_.interfaces();
    for (const auto& address : NetworkReport::addresses(interfaces, setup_.interfaceNames))
        if (address.isGlobalIPv6) return ostrel::OutsideEndpoint{address.text, *port};
    return std::nullopt;
}

ostrel::MacWays ServerReach::ways() const {
    ostrel::MacWays ways;
    const auto interfaces = setup_.interfaces();
    std::vector<std::string> candidates;
    for (const auto& address : NetworkReport::addresses(interfaces, setup_.interfaceNames))
        if (!address.isIPv6) candidates.push_back(address.text);
    if (const auto name = setup_.networkHostName(); name.ends_with(".local")) candidates.push_back(name);
    for (const auto& candidate : candidates) {
        if (ways.localAddresses.size() == ostrel::MacWays::maxAddresses) break;
        if (ostrel::MacWays::isAcceptable(candidate)) ways.localAddresses.push_back(candidate);
    }
    const auto mapper = setup_.portMapper ? setup_.portMapper() : nullptr;
    if (mapper && mapper->mapped()) {
        ways.outside = mapper->mapped();
        ways.outsideIsOpen = true;
    } else {
        ways.outside = outside_;
    }
    ways.outside6 = outside6();
    return ways;
}

void ServerReach::meet(const ostrel::OutsideEndpoint& client, const std::shared_ptr<void>& session) {
    if (!session || setup_.currentSession() != session) return;
    const auto port = setup_.listenerPort();
    if (!(now() - lastPunch_ > meetingEvery) || !port) return;
    lastPunch_ = now();
    if (!client.isOfTheInternet() && !setup_.echoServiceOption) {
        log("direct path: the client gave an address that is not of the internet; not followed");
        setup_.sendDirectAnswer(session, std::nullopt);
        return;
    }
    std::weak_ptr<ServerReach> weak = weak_from_this();
    std::weak_ptr<void> weakSession = session;
    const std::uint16_t listening = *port;
    askEcho(listening, [weak, weakSession, client, listening](std::optional<ostrel::OutsideEndpoint> mine) {
        auto self = weak.lock();
        auto session = weakSession.lock();
        if (!self || !session || self->setup_.currentSession() != session) return;
        if (!mine) {
            log("direct path: asked for by the client, but nobody said from where this Mac is seen");
            self->setup_.sendDirectAnswer(session, std::nullopt);
            return;
        }
        self->setup_.sendDirectAnswer(session, mine);
        if (mine->address == client.address && !self->setup_.echoServiceOption) {
            log("direct path: asked for by the client, but it is seen at this Mac's own address on the internet "
                "(same network, or a tunnel in a router on its side): nothing to open");
            return;
        }
        log("direct path: asked for by the client. This Mac's port is seen as " + std::to_string(mine->port) +
            (mine->port == listening ? " (the same as inside)" : "") + "; sending toward the client");
        self->punch(client, listening);
    });
}

void ServerReach::meetFromAfar(const ostrel::OutsideEndpoint& client,
                               const std::optional<ostrel::OutsideEndpoint>& client6, AfarCompletion completion) {
    const auto port = setup_.listenerPort();
    if (!(now() - lastPunch_ > meetingEvery) || !port ||
        (!client.isOfTheInternet() && !setup_.echoServiceOption)) {
        completion(std::nullopt, std::nullopt);
        return;
    }
    lastPunch_ = now();
    const auto mine6 = outside6();
    const std::uint16_t listening = *port;
    if (client6 && mine6 && (client6->isOfTheInternet() || setup_.echoServiceOption)) {
        log("rendezvous: the device has IPv6 too; sending toward it by IPv6 as well");
        punch(*client6, listening);
    }
    std::weak_ptr<ServerReach> weak = weak_from_this();
    askEcho(listening, [weak, client, gave6 = client6.has_value(), mine6, listening,
                        completion = std::move(completion)](std::optional<ostrel::OutsideEndpoint> mine) {
        auto self = weak.lock();
        if (!self) return;
        const auto mapper = self->setup_.portMapper ? self->setup_.portMapper() : nullptr;
        const auto offered = mapper && mapper->mapped() ? mapper->mapped() : mine;
        completion(offered, gave6 ? mine6 : std::nullopt);
        if (!mine) {
            log("rendezvous: a device asked to be met, but nobody said from where this Mac is seen");
            return;
        }
        if (mine->address == client.address && !self->setup_.echoServiceOption) {
            log("rendezvous: the device is seen at this Mac's own address: it will come by the local network");
            return;
        }
        // Only an endpoint of the internet stands as this Mac's outside one.
        if (mine->isOfTheInternet()) self->outside_ = mine;
        log("rendezvous: a device asked to be met; sending toward it from this Mac's port");
        self->punch(client, listening);
    });
}

void ServerReach::punch(const ostrel::OutsideEndpoint& target, std::uint16_t localPort) {
    const auto remote = target.endpoint();
    if (!remote || remote->port == 0) return;
    auto link = setup_.network->connect(*remote, localPort);
    links_->push_back(link);
    targets_->push_back(target.address);
    if (setup_.attachReceive) setup_.attachReceive(link);
    link->start(main());
    std::weak_ptr<ServerReach> weak = weak_from_this();
    std::weak_ptr<platform::Connection> weakLink = link;
    for (int i = 0; i < punchCount; ++i) {
        main().postAfter(i * punchSpacing, [weak, weakLink] {
            auto self = weak.lock();
            auto link = weakLink.lock();
            if (!self || !link) return;
            if (std::find(self->links_->begin(), self->links_->end(), link) == self->links_->end())
                return;
            (void)link->send(ostrel::Direct::punchDatagram);
        });
    }
    main().postAfter(punchCheckAfter, [weak, weakLink] {
        auto self = weak.lock();
        auto link = weakLink.lock();
        if (self && link) self->checkPunch(link);
    });
}

void ServerReach::checkPunch(const std::shared_ptr<platform::Connection>& link) {
    const auto at = std::find(links_->begin(), links_->end(), link);
    if (at == links_->end()) return;
    const auto index = at - links_->begin();
    links_->erase(at);
    targets_->erase(targets_->begin() + index);
    if (setup_.sessionConnection && setup_.sessionConnection() == link) return;
    link->cancel();
    log("direct path: nothing came in from where the client said it is seen");
}

bool ServerReach::adoptPunched(const std::shared_ptr<platform::Connection>& connection) {
    if (std::find(links_->begin(), links_->end(), connection) == links_->end()) return false;
    links_->clear();
    targets_->clear();
    return true;
}

}  // namespace vorlane
