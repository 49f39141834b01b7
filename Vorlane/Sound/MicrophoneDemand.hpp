#pragma once

// Who records from a device right now: the processes other than this one that
// run sound input from it, as the sound system tells.

#include "Platform/Audio/Audio.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorlane::MicrophoneDemand {

struct Listener {
    std::int32_t pid = 0;
    std::string name;  // "process " and the pid when the system gives no name
    friend bool operator==(const Listener&, const Listener&) = default;
};

// Nothing (not an empty list) when the system cannot tell who records.
// `ownPid` is this process, which is never listed.
std::optional<std::vector<Listener>> listeners(platform::AudioSystem& system, std::uint32_t device,
                                               std::int32_t ownPid);

}  // namespace vorlane::MicrophoneDemand
