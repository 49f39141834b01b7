/*
 * Carries out the store commands of the command line: each calls HostStore, prints the outcome in
 * plain sentences and returns 0, or 1 when the device list could not be read or removed.
 */
#include "Vorlane/main/StoreCommands.hpp"

#include "Platform/Codec/Crypto.hpp"
#include "Vorlane/Server/Log.hpp"

#include <clocale>
#include <cstdio>
#include <ctime>

namespace vorlane {

void printLine(std::string_view text) {
    // Written by length, since a string_view need not end in a null character, and without a
    // format, so a percent sign prints as it is.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

namespace storeCommands {

int cancelPairing(HostStore& store) {
    store.endPairing();
    std::error_code ignored;
    // A missing image is no error: the command ends with 0 either way.
    std::filesystem::remove(store.directory() / HostStore::pairingImageFile, ignored);
    printLine("Any open pairing code is now void.");
    return 0;
}

std::string deviceLine(const TrustedDevice& device) {
    const auto key = platform::crypto::base64Decode(device.publicKey);
    const std::time_t added = static_cast<std::time_t>(device.addedAt);
    std::tm local{};
    localtime_r(&added, &local);
    char date[128] = {};
    // The locale's short date, then hours and minutes.
    std::strftime(date, sizeof date, "%x %R", &local);
    // A stored key that is not valid base64 shows as "?", and the device is still listed.
    return "  " + outsideText(device.name) + "  (key " + (key ? HostStore::fingerprint(*key) : std::string("?")) + ", added " +
           date + ")";
}

int listDevices(const HostStore& store) {
    // Until this call the program uses the "C" locale, and deviceLine's %x would ignore the user's
    // date format.
    std::setlocale(LC_TIME, "");
    const auto list = store.pairedDevices();
    if (list.problem) {
        printLine(*list.problem);
        return 1;
    }
    printLine(list.devices.empty() ? "No paired devices." : "Paired devices:");
    for (const auto& device : list.devices) printLine(deviceLine(device));
    return 0;
}

int forgetDevices(HostStore& store) {
    std::optional<std::filesystem::path> kept;
    try {
        kept = store.forgetAllDevices();
    } catch (const std::exception& error) {
        printLine(std::string("Could not remove the devices: ") + error.what());
        return 1;
    }
    if (kept) printLine("The old list of paired devices could not be read; it is kept as " + kept->string() + ".");
    printLine("All paired devices were removed. Restart the host to drop a session in progress.");
    return 0;
}

}  // namespace storeCommands
}  // namespace vorlane
