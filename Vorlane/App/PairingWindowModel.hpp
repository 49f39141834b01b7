#pragma once

// What the pairing window shows and how it moves on: a countdown of the offer,
// a watch of the paired-device file for a device that was not there when the
// window opened, and the copy button. Plain data; the controller drives it.

#include "Vorlane/Store/TrustedDevice.hpp"

#include <string>
#include <vector>

namespace vorlane {

class PairingWindowModel {
public:
    static constexpr double offerSeconds = 300;
    static constexpr double closeDelay = 2;
    static constexpr const char* title = "Pair New Device";
    static constexpr const char* explanation =
        "In Tessary on an iPhone or iPad, tap Scan Pairing Code and point the camera here. For Tessary on another "
        "Mac, copy the pairing text and paste it there. The code works once.";
    static constexpr const char* expiredText = "This code has expired. Close the window and ask for a new one.";

    // What the controller must do after a step.
    enum class Effect {
        none,
        endOffer,    // withdraw the offer from the store (if it is still ours)
        closeSoon,   // close the window after closeDelay seconds
    };

    PairingWindowModel(std::string hostName, std::vector<TrustedDevice> knownDevices, std::string pairingText,
                       double now);

    // `devices`: the file as it reads now; `offerOpen`: the store still holds
    // this window's offer unexpired.
    Effect refresh(double now, const std::vector<TrustedDevice>& devices, bool offerOpen);
    // True when the text is to be put on the clipboard now.
    bool copy();
    // The window is closing.
    Effect closed();

    const std::string& heading() const { return heading_; }
    const std::string& pairingText() const { return pairingText_; }
    const std::string& statusText() const { return statusText_; }
    // The status line in the ordinary label colour (else the secondary one).
    bool statusIsOrdinary() const { return statusIsOrdinary_; }
    const std::string& copyTitle() const { return copyTitle_; }
    bool finished() const { return finished_; }
    double expires() const { return expires_; }

    // "Expires in %d:%02d" for the seconds left.
    static std::string countdown(int secondsLeft);
    // The first device in `devices` that `known` does not hold under the same
    // key and date: a key paired again gets a new date, so it counts as new.
    static const TrustedDevice* newDevice(const std::vector<TrustedDevice>& known,
                                          const std::vector<TrustedDevice>& devices);

private:
    std::string heading_;
    std::vector<TrustedDevice> knownDevices_;
    std::string pairingText_;
    double expires_;
    bool finished_ = false;
    std::string statusText_;
    bool statusIsOrdinary_ = false;
    std::string copyTitle_ = "Copy Pairing Text";
};

}  // namespace vorlane
