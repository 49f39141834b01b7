#include "Vorlane/Sound/MicrophoneDemand.hpp"

#include <algorithm>

namespace vorlane::MicrophoneDemand {

std::optional<std::vector<Listener>> listeners(platform::AudioSystem& system, std::uint32_t device,
                                               std::int32_t ownPid) {
    const auto processes = system.processes();
    if (!processes) return std::nullopt;
    std::vector<Listener> out;
    for (const auto& process : *processes) {
        if (!process.isRunningInput || *process.isRunningInput != 1) continue;
        if (!process.pid || *process.pid == ownPid) continue;
        // A process whose devices cannot be told is kept: it records from somewhere.
        if (process.inputDevices &&
            std::find(process.inputDevices->begin(), process.inputDevices->end(), device) == process.inputDevices->end())
            continue;
        std::string name = process.bundleID.value_or("");
        if (name.empty()) name = "process " + std::to_string(*process.pid);
        out.push_back(Listener{*process.pid, std::move(name)});
    }
    return out;
}

}  // namespace vorlane::MicrophoneDemand
