#pragma once

// Keeps the displays and the system awake while a client uses this machine:
// all input arrives over the network, so local idleness means nothing. The
// server's watchdog brings the two assertions to the wanted state once a
// second; "keepAwakeAlways" keeps the system one without a client. The host
// makes one for the process.

#include "Platform/Store/Defaults.hpp"
#include "Platform/Desktop/Power.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace vorlane {

class KeepAwake {
public:
    static constexpr const char* assertionName = "Tessary Host: a client is or may be connected";

    // `defaults` may be null (nothing stored: "keepAwakeAlways" reads off).
    KeepAwake(std::shared_ptr<platform::PowerAssertions> power, const platform::Defaults* defaults);

    // MAIN only.
    void update(bool clientConnected);

    std::uint32_t system() const { return system_; }
    std::uint32_t displays() const { return displays_; }

private:
    // Takes or lets go of one assertion to match the wish, logging changes.
    void bring(std::uint32_t& held, bool wanted, platform::PowerAssertionType type, const std::string& what);

    std::shared_ptr<platform::PowerAssertions> power_;
    const platform::Defaults* defaults_;
    std::uint32_t system_ = 0;
    std::uint32_t displays_ = 0;
};

}  // namespace vorlane
