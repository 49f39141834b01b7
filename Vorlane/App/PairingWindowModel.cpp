/*
 * Works out the state and texts of one pairing offer and tells its caller what to do next through
 * an Effect. The constructor fixes the expiry from the given time; refresh, copy and closed then
 * hang on finished_, which goes from false to true and is not reset. No clock, file or window is
 * touched here.
 */
#include "Vorlane/App/PairingWindowModel.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vorlane {

PairingWindowModel::PairingWindowModel(std::string hostName, std::vector<TrustedDevice> knownDevices,
                                       std::string pairingText, double now)
    : heading_("Pair a device with " + hostName), knownDevices_(std::move(knownDevices)),
      pairingText_(std::move(pairingText)), expires_(now + offerSeconds) {}

std::string PairingWindowModel::countdown(int secondsLeft) {
    char text[48];
    std::snprintf(text, sizeof text, "Expires in %d:%02d", secondsLeft / 60, secondsLeft % 60);
    return text;
}

const TrustedDevice* PairingWindowModel::newDevice(const std::vector<TrustedDevice>& known,
                                                   const std::vector<TrustedDevice>& devices) {
    // The result points into `devices`, so it lasts no longer than that vector.
    for (const auto& device : devices) {
        const bool seen = std::any_of(known.begin(), known.end(), [&](const TrustedDevice& earlier) {
            return earlier.publicKey == device.publicKey && earlier.addedAt == device.addedAt;
        });
        if (!seen) return &device;
    }
    return nullptr;
}

PairingWindowModel::Effect PairingWindowModel::refresh(double now, const std::vector<TrustedDevice>& devices,
                                                       bool offerOpen) {
    if (finished_) return Effect::none;
    // The device check comes before expiry, so a pairing seen on the tick the offer ends still
    // reads as paired.
    if (const TrustedDevice* device = newDevice(knownDevices_, devices)) {
        finished_ = true;
        statusText_ = "Paired with " + device->name + ".";
        statusIsOrdinary_ = true;
        return Effect::closeSoon;
    }
    // Rounding up keeps a started second on show: 64.2 seconds left become 65, shown as 1:05.
    const double left = std::ceil(expires_ - now);
    if (left > 0 && offerOpen) {
        statusText_ = countdown(static_cast<int>(left));
        return Effect::none;
    }
    finished_ = true;
    statusText_ = expiredText;
    return Effect::endOffer;
}

bool PairingWindowModel::copy() {
    if (finished_) return false;
    copyTitle_ = "Copied";
    return true;
}

PairingWindowModel::Effect PairingWindowModel::closed() {
    const bool wasOpen = !finished_;
    finished_ = true;
    return wasOpen ? Effect::endOffer : Effect::none;
}

}  // namespace vorlane
