#pragma once

#include "Platform/Codec/Bytes.hpp"
#include "Platform/Dispatch/Clock.hpp"
#include "Vorlane/Store/HostStore.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vorlane {

// Whether a viewer started for the pairing image; when none did, why, in
// words that tell the user what is missing.
struct ImageViewerStart {
    bool started = false;
    std::string whyNot;
};

// What the pairing command needs of the process; the entry gives the real one,
// tests a scripted one.
struct PairingCommandEnvironment {
    const platform::Clock* clock = &platform::systemClock();
    // Waits up to `seconds`; returns the stop signal (SIGINT, SIGTERM) that
    // arrived meanwhile, or 0.
    std::function<int(double seconds)> waitForSignal;
    // Starts a viewer for the image without waiting for it.
    std::function<ImageViewerStart(const std::filesystem::path& image)> openImage;
    // Writes text to standard output as it is.
    std::function<void(std::string_view text)> print;
    std::string address;  // the machine's network host name
    bool noWindow = false;
};

// The environment of a real run: stop signals are caught from now on (they no
// longer end the process by themselves) and waited for between looks.
PairingCommandEnvironment processPairingEnvironment(bool noWindow);

// Pairs a new device from the terminal: opens an offer for 300 seconds, shows
// its QR code and link, and watches the device list until a new device shows
// up (0), the offer ends (2) or a stop signal arrives (128 + the signal). 1 when
// no code could be made.
namespace PairingCommand {

int run(HostStore& store, platform::ByteView hostPublicKey, const std::string& hostName,
        PairingCommandEnvironment& environment);

}  // namespace PairingCommand
}  // namespace vorlane
