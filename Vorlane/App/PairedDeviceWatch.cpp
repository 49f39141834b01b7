/*
 * Reads the file of paired devices on a timer and reports the keys that were in the last good
 * reading but are not in this one.
 */
#include "Vorlane/App/PairedDeviceWatch.hpp"

#include "Platform/Store/PrivateFile.hpp"

#include <algorithm>
#include <optional>

namespace vorlane {
namespace {

std::optional<std::set<std::string>> keysIn(const std::filesystem::path& file) {
    const platform::FileRead read = platform::readWholeFile(file);
    // A missing file is an empty list, so deleting it reports each known key as removed.
    if (read.missing) return std::set<std::string>{};
    if (!read.data) return std::nullopt;
    const auto devices =
        trustedDeviceList::decode(std::string_view(reinterpret_cast<const char*>(read.data->data()), read.data->size()));
    if (!devices) return std::nullopt;
    std::set<std::string> keys;
    for (const auto& device : *devices) keys.insert(device.publicKey);
    return keys;
}

}  // namespace

PairedDeviceWatch::PairedDeviceWatch(platform::Executor& main, std::filesystem::path file,
                                     std::function<void(const std::set<std::string>&)> removed)
    : file_(std::move(file)), removed_(std::move(removed)) {
    if (auto keys = keysIn(file_)) keys_ = std::move(*keys);
    timer_ = platform::Timer::start(main, interval, interval, [this] { look(); });
}

// The timer's callback holds a plain `this`, so it must be cancelled before the members go.
PairedDeviceWatch::~PairedDeviceWatch() { timer_->cancel(); }

void PairedDeviceWatch::look() {
    auto keys = keysIn(file_);
    if (!keys) return;
    std::set<std::string> gone;
    // With {a, b} known and {b, c} read, {a} is reported; the new c is just remembered.
    std::set_difference(keys_.begin(), keys_.end(), keys->begin(), keys->end(), std::inserter(gone, gone.end()));
    keys_ = std::move(*keys);
    if (!gone.empty()) removed_(gone);
}

}  // namespace vorlane
