#include "Vorlane/Power/KeepAwake.hpp"

#include "Vorlane/Server/Log.hpp"

namespace vorlane {

using platform::PowerAssertionType;

KeepAwake::KeepAwake(std::shared_ptr<platform::PowerAssertions> power, const platform::Defaults* defaults)
    : power_(std::move(power)), defaults_(defaults) {}

void KeepAwake::update(bool clientConnected) {
    const std::string displaysLine = "the displays are kept awake while a client is connected";
    const std::string systemLine = "this Mac is kept from sleeping by itself";

    const bool displaysWanted = clientConnected;
    if (displaysWanted && displays_ == 0) {
        if (const auto id = power_->create(PowerAssertionType::preventUserIdleDisplaySleep, assertionName)) {
            displays_ = *id;
            log("awake: " + displaysLine);
        }
    } else if (!displaysWanted && displays_ != 0) {
        power_->release(displays_);
        displays_ = 0;
        log("awake: no longer: " + displaysLine);
    }

    const bool systemWanted =
        clientConnected || (defaults_ && defaults_->boolValue("keepAwakeAlways").value_or(false));
    if (systemWanted && system_ == 0) {
        if (const auto id = power_->create(PowerAssertionType::preventUserIdleSystemSleep, assertionName)) {
            system_ = *id;
            log("awake: " + systemLine);
        }
    } else if (!systemWanted && system_ != 0) {
        power_->release(system_);
        system_ = 0;
        log("awake: no longer: " + systemLine);
    }

    // A display made anew while held is reached as well.
    if (displays_ != 0 || system_ != 0) power_->refresh();
}

}  // namespace vorlane
