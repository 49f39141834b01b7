#include "Vorlane/main/PairingCommand.hpp"

#include "Ostrel/Pairing/PairingOffer.hpp"
#include "Platform/Store/PrivateFile.hpp"
#include "Platform/System/Process.hpp"
#include "Vorlane/Server/Log.hpp"
#include "Vorlane/main/QRCode.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>

namespace vorlane {
namespace {

constexpr double offerSeconds = 300;
constexpr double lookInterval = 0.5;

void removeImage(const HostStore& store) {
    std::error_code ignored;
    std::filesystem::remove(store.directory() / HostStore::pairingImageFile, ignored);
}

// What became of the image: shown in a viewer, written but not shown (and
// why), or not made at all.
struct ImageOutcome {
    bool shown = false;
    std::optional<std::filesystem::path> written;
    std::string whyNotShown;
};

ImageOutcome showImage(const HostStore& store, const QRCode& code, PairingCommandEnvironment& environment) {
    const auto png = code.pngData();
    if (!png) return {};
    const auto path = store.directory() / HostStore::pairingImageFile;
    try {
        platform::writeFilePrivately(path, *png);
    } catch (const std::system_error&) {
        return {};
    }
    if (!environment.openImage) return {false, path, "nothing here opens images"};
    const ImageViewerStart start = environment.openImage(path);
    return {start.started, path, start.whyNot};
}

}  // namespace

namespace PairingCommand {

int run(HostStore& store, platform::ByteView hostPublicKey, const std::string& hostName,
        PairingCommandEnvironment& environment) {
    const HostStore::PairedDevices listed = store.pairedDevices();
    // The host could not add the device to a list it cannot read: the code
    // would only expire.
    if (listed.problem) {
        environment.print(*listed.problem + "\n");
        return 1;
    }
    const std::vector<TrustedDevice>& before = listed.devices;

    platform::Bytes secret;
    try {
        secret = store.beginPairing(offerSeconds);
    } catch (const std::exception&) {
        environment.print("Could not create a pairing code.\n");
        return 1;
    }
    const ostrel::PairingOffer offer{hostName, environment.address,
                                     ostrel::Bytes(hostPublicKey.begin(), hostPublicKey.end()), secret};
    const auto link = offer.string();
    const auto code = link ? QRCode::make(*link) : std::nullopt;
    if (!code) {
        environment.print("Could not create a pairing code.\n");
        return 1;
    }

    const ImageOutcome image = environment.noWindow ? ImageOutcome{} : showImage(store, *code, environment);
    std::string text = "\nPair a device with " + hostName + "\n";
    // With --no-window no image was meant to be made, so none is spoken of.
    if (image.shown) {
        text += "A pairing code has opened in a window. In Tessary on the device, tap Scan Pairing Code.\n";
    } else if (!environment.noWindow) {
        text += "The pairing code image could not be shown; use the text below.\n";
        if (image.written)
            text += "The image is in " + image.written->string() + " (not shown: " + image.whyNotShown + ").\n";
    }
    text += "The code works once, for 5 minutes.\n\n";
    text += "No camera? Paste this text into the app instead (treat it like a password until it expires):\n\n";
    text += *link + "\n\n";
    text += "Waiting for the device\u2026 (the host must be running; Ctrl-C cancels)\n";
    environment.print(text);

    const double deadline = environment.clock->wallNow() + offerSeconds;
    bool offerEnded = false;
    while (environment.clock->wallNow() < deadline) {
        if (const int signal = environment.waitForSignal(lookInterval)) {
            // Ctrl-C withdraws the offer: a code shown on screen must not stay
            // usable after the user gave up on it. Only our own: another
            // program may have opened an offer of its own meanwhile.
            store.endPairing(secret);
            removeImage(store);
            return 128 + signal;
        }
        for (const auto& device : store.pairedDevices().devices) {
            const bool known = std::any_of(before.begin(), before.end(), [&](const TrustedDevice& earlier) {
                return earlier.publicKey == device.publicKey;
            });
            if (known) continue;
            removeImage(store);
            environment.print("\nPaired with \"" + outsideText(device.name) + "\". This code can no longer be used." +
                              (image.shown ? " You can close its window." : "") + "\n");
            return 0;
        }
        if (offerEnded) break;
        // The host ends the offer just before it writes the new device: one
        // more look, so a pairing caught between the two is not told as expiry.
        if (!store.pendingPairing()) offerEnded = true;
    }
    store.endPairing(secret);
    removeImage(store);
    environment.print("\nThe code expired without being used. Run this again to get a new one.\n");
    return 2;
}

}  // namespace PairingCommand

PairingCommandEnvironment processPairingEnvironment(bool noWindow) {
    // Blocked stop signals stay pending until sigtimedwait takes them, so a
    // Ctrl-C between two looks is never lost and never kills the process
    // before the offer is withdrawn.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);

    PairingCommandEnvironment environment;
    environment.noWindow = noWindow;
    environment.waitForSignal = [stops](double seconds) {
        timespec wait{};
        wait.tv_sec = static_cast<time_t>(seconds);
        wait.tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
        for (;;) {
            const int signal = sigtimedwait(&stops, nullptr, &wait);
            if (signal > 0) return signal;
            if (errno == EINTR) continue;
            return 0;
        }
    };
    environment.openImage = [](const std::filesystem::path& image) -> ImageViewerStart {
        // Without a desktop session there is nothing to show a window on.
        const char* x11 = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        if ((!x11 || !*x11) && (!wayland || !*wayland))
            return {false, "no desktop session here, DISPLAY and WAYLAND_DISPLAY are not set"};
        if (!platform::Process::launch("xdg-open", {image.string()}))
            return {false, "xdg-open could not be started; it comes with the package xdg-utils"};
        return {true, {}};
    };
    environment.print = [](std::string_view text) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    };
    return environment;
}

}  // namespace vorlane
