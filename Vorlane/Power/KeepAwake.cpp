#include "Vorlane/Power/KeepAwake.hpp"

#include "Vorlane/Server/Log.hpp"

namespace vorlane {

using platform::PowerAssertionType;

KeepAwake::KeepAwake(std::shared_ptr<platform::PowerAssertions> power, const platform::Defaults* defaults)
    : power_(std::move(power)), defaults_(defaults) {}

void KeepAwake::bring(std::uint32_t& held, bool wanted, platform::PowerAssertionType type, const std::string& what) {
    if (wanted && held == 0) {
        // A refusal is not logged: the next tick tries again.
        if (const auto id = power_->create(type, assertionName)) {
            held = *id;
            log("awake: " + what);
        }
    } else if (!wanted && held != 0) {
        power_->release(held);
        held = 0;
        log("awake: no longer: " + what);
    }
}

void KeepAwake::update(bool clientConnected) {
    bring(displays_, clientConnected, PowerAssertionType::preventUserIdleDisplaySleep,
          "the displays are kept awake while a client is connected");
    const bool systemWanted =
        clientConnected || (defaults_ && defaults_->boolValue("keepAwakeAlways").value_or(false));
    bring(system_, systemWanted, PowerAssertionType::preventUserIdleSystemSleep,
          "this Mac is kept from sleeping by itself");
    // A display made anew while held is reached as well.
    if (displays_ != 0 || system_ != 0) power_->refresh();
}

}  // namespace vorlane
