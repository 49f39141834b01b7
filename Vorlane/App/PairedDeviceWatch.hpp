#pragma once

// Watches "trusted-devices.json" for keys that leave it, whoever removed them
// (the menu, a window, or "--forget-devices" from another process), so that the
// running host can end their sessions at once. MAIN only.

#include "Platform/Dispatch/Dispatch.hpp"
#include "Vorlane/Store/TrustedDevice.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace vorlane {

class PairedDeviceWatch {
public:
    static constexpr double interval = 1;

    // `removed` gets the key texts that were listed at the last look and are
    // not listed now. A file that cannot be read or decoded is not taken as an
    // empty list: only a file that reads and lacks a key removes it.
    PairedDeviceWatch(platform::Executor& main, std::filesystem::path file,
                      std::function<void(const std::set<std::string>& removed)> removed);
    ~PairedDeviceWatch();
    PairedDeviceWatch(const PairedDeviceWatch&) = delete;
    PairedDeviceWatch& operator=(const PairedDeviceWatch&) = delete;

    // One look now (the timer calls it too).
    void look();

private:
    std::filesystem::path file_;
    std::function<void(const std::set<std::string>&)> removed_;
    std::set<std::string> keys_;
    std::shared_ptr<platform::Timer> timer_;
};

}  // namespace vorlane
