#include "Vorlane/Reach/PortMapper.hpp"

#include "Vorlane/Server/Log.hpp"
#include "Vorlane/main/HostOptions.hpp"

namespace vorlane {

std::shared_ptr<PortMapper> PortMapper::make(std::uint16_t port, platform::Dispatcher& dispatcher,
                                             const platform::Defaults* defaults, platform::Executor* exchanges) {
    return std::shared_ptr<PortMapper>(
        new PortMapper(port, dispatcher, defaults, exchanges ? *exchanges : dispatcher.taskPool()));
}

PortMapper::PortMapper(std::uint16_t port, platform::Dispatcher& dispatcher, const platform::Defaults* defaults,
                       platform::Executor& exchanges)
    : port_(port), dispatcher_(dispatcher), defaults_(defaults), exchanges_(exchanges) {}

PortMapper::~PortMapper() {
    if (renewal_) renewal_->cancel();
}

bool PortMapper::wanted() const {
    if (HostOptions::forceRouterPort) return true;
    return defaults_ && defaults_->boolValue("openRouterPort").value_or(false);
}

void PortMapper::apply() {
    if (!wanted()) {
        const bool wasRenewing = renewing_;
        renewing_ = false;
        if (renewal_) renewal_->cancel();
        renewal_.reset();
        // An opening still in flight may leave a mapping on the router: close
        // that too, not only one already settled.
        if (mapped_ || (wasRenewing && openingInFlight_)) ask(0);
        else ++latestExchange_;
        return;
    }
    if (renewing_) return;
    renewing_ = true;
    ask(lifetimeAsked);
}

void PortMapper::ask(std::uint32_t lifetime, bool isRemap) {
    const std::uint64_t exchange = ++latestExchange_;
    openingInFlight_ = lifetime != 0;
    const std::optional<std::string> option = HostOptions::natpmpGateway;
    // The block holds the mapper, so a close still in flight is settled.
    exchanges_.post([self = shared_from_this(), exchange, lifetime, isRemap, option] {
        Outcome outcome;
        outcome.gatewayFromOption = option.has_value();
        const auto gateway = option ? option : NetworkReport::gateway();
        if (!gateway) {
            outcome.noGateway = true;
        } else {
            // A delete suggests no external port.
            const std::uint16_t suggested = lifetime == 0 ? 0 : self->port_;
            outcome.mapping =
                NetworkReport::exchange(*gateway, ostrel::NATPMP::mappingRequest(self->port_, suggested, lifetime));
            if (outcome.mapping && std::holds_alternative<ostrel::NATPMP::Mapping>(outcome.mapping->reply) &&
                lifetime != 0)
                outcome.address = NetworkReport::exchange(*gateway, ostrel::NATPMP::externalAddressRequest());
        }
        self->dispatcher_.main().post(
            [self, exchange, lifetime, isRemap, outcome] { self->answered(exchange, lifetime, isRemap, outcome); });
    });
}

void PortMapper::answered(std::uint64_t exchange, std::uint32_t lifetime, bool isRemap, const Outcome& outcome) {
    if (exchange != latestExchange_) return;
    openingInFlight_ = false;
    const auto* mapping = outcome.mapping ? std::get_if<ostrel::NATPMP::Mapping>(&outcome.mapping->reply) : nullptr;
    const auto* refused = outcome.mapping ? std::get_if<ostrel::NATPMP::Refused>(&outcome.mapping->reply) : nullptr;

    double renewIn = retryWithoutMapping;
    if (outcome.noGateway) {
        settle(std::nullopt, "no router found");
    } else if (mapping && lifetime != 0) {
        const auto* external =
            outcome.address ? std::get_if<ostrel::NATPMP::ExternalAddress>(&outcome.address->reply) : nullptr;
        if (external && (ostrel::OutsideEndpoint{external->address, mapping->externalPort}.isOfTheInternet() ||
                         outcome.gatewayFromOption)) {
            settle(ostrel::OutsideEndpoint{external->address, mapping->externalPort},
                   std::string("the router keeps a port open for this Mac") +
                       (mapping->externalPort == port_ ? " (the same number)" : " (another number)"));
        } else {
            settle(std::nullopt,
                   "the router opened a port but its own address is not of the internet (another router in front of "
                   "it): of no use");
        }
        // Renew at half what the router granted.
        if (mapping->lifetime > 0) renewIn = std::max(1.0, mapping->lifetime / 2.0);
        // An epoch that fell between the mapping and the address reply means
        // the router restarted after granting it: the mapping is gone.
        if (!isRemap && outcome.address && outcome.address->epoch + 2 < outcome.mapping->epoch) {
            if (renewing_) {
                ask(lifetime, true);
                return;
            }
        }
    } else if (mapping) {
        settle(std::nullopt, "the router closed the port");
    } else if (refused) {
        settle(std::nullopt, "the router refused to open a port (code " + std::to_string(refused->code) + ")");
    } else if (lifetime != 0) {
        settle(std::nullopt, "the router does not answer requests to open a port (NAT-PMP)");
    } else {
        settle(std::nullopt, "closing asked");
    }
    if (renewing_ && lifetime != 0) scheduleRenewal(renewIn);
}

void PortMapper::settle(std::optional<ostrel::OutsideEndpoint> value, const std::string& note) {
    log("router port: " + note);
    if (value == mapped_) return;
    mapped_ = std::move(value);
    if (onChange) onChange();
}

void PortMapper::scheduleRenewal(double seconds) {
    if (renewal_) renewal_->cancel();
    std::weak_ptr<PortMapper> weak = weak_from_this();
    renewal_ = dispatcher_.main().postAfter(seconds, [weak] {
        auto self = weak.lock();
        if (!self || !self->renewing_) return;
        self->ask(lifetimeAsked);
    });
}

}  // namespace vorlane
