#include "Vorlane/main/Entry.hpp"

#include "Platform/AsioDispatcher.hpp"
#include "Platform/Keychain.hpp"
#include "Vorlane/Server/Log.hpp"
#include "Vorlane/Sound/SoundOutput.hpp"
#include "Vorlane/Store/HostStore.hpp"
#include "Vorlane/main/EntryRoute.hpp"
#include "Vorlane/main/EntrySeams.hpp"
#include "Vorlane/main/HostApp.hpp"
#include "Vorlane/main/HostOptions.hpp"
#include "Vorlane/main/PairingCommand.hpp"
#include "Vorlane/main/StoreCommands.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace vorlane {
namespace {

constexpr int protocolVersion = 2;

// Ends the process at once: nothing is torn down on the way out.
[[noreturn]] void endProcess(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

int runStoreCommand(const std::string& command, HostStore& store, const CommandLine& commandLine,
                    const std::string& hostName) {
    if (command == "--pair") {
        platform::Bytes publicKey;
        if (auto stored = store.publicKey()) {
            publicKey = *stored;
        } else {
            try {
                const auto key = platform::crypto::x25519PublicKey(store.identity());
                publicKey.assign(key.begin(), key.end());
            } catch (const std::exception&) {
                printLine("This Mac has no key yet. Open Tessary Host once.");
                return 1;
            }
        }
        PairingCommandEnvironment environment = processPairingEnvironment(commandLine.has("--no-window"));
        environment.address = HostApp::networkHostName();
        return PairingCommand::run(store, publicKey, hostName, environment);
    }
    if (command == "--cancel-pairing") return storeCommands::cancelPairing(store);
    if (command == "--devices") return storeCommands::listDevices(store);
    if (command == "--forget-devices") return storeCommands::forgetDevices(store);
    return entrySeams::runCommand(command,
                                  CommandContext{commandLine, &store, nullptr, nullptr, hostName, false, {}});
}

void openLogFile() {
    std::error_code ignored;
    const auto folder = HostApp::logFolder();
    std::filesystem::create_directories(folder, ignored);
    // Emptied at each launch; kept open for the life of the process.
    if (std::FILE* file = std::fopen((folder / "host.log").c_str(), "w")) setLogFile(file);
}

}  // namespace

int runEntry(const CommandLine& commandLine) {
    const EntryRoute route = routeFor(commandLine);
    if (route.stage == EntryStage::displayHelper) {
        const auto& arguments = commandLine.arguments();
        return entrySeams::runDisplayHelper({arguments.begin() + 2, arguments.end()});
    }
    if (route.stage == EntryStage::beforeStore) {
        if (route.command == "--help") {
            printLine(usageLine);
            return 0;
        }
        return entrySeams::runCommand(route.command, CommandContext{commandLine, nullptr, nullptr, nullptr, {}, false, {}});
    }

    const bool bundled = HostApp::isBundled();
    std::optional<HostStore> store;
    try {
        HostStoreSetup setup;
        setup.runsFromAppBundle = bundled;
        if (bundled) setup.keychain = std::make_shared<platform::FileKeychain>(platform::FileKeychain::defaultFolder());
        std::optional<std::filesystem::path> folder;
        if (auto given = commandLine.valueAfter("--store-dir")) folder = std::filesystem::path(*given);
        store.emplace(folder, std::move(setup));
    } catch (const std::exception& error) {
        printLine(std::string("Could not open the host's key store: ") + error.what());
        return 1;
    }

    const std::string hostName = HostApp::localizedName();
    if (route.stage == EntryStage::withStore) return runStoreCommand(route.command, *store, commandLine, hostName);

    if (bundled) openLogFile();
    const bool canCapture = entrySeams::canCapture();
    log(std::string("Tessary Host, protocol v") + std::to_string(protocolVersion) +
        ". Screen Recording access: " + (canCapture ? "yes" : "NO") +
        ", Accessibility access (needed for control): " + (entrySeams::accessibilityTrusted() ? "yes" : "NO"));

    if (route.stage == EntryStage::afterStartLine) {
        entrySeams::runCommand(route.command,
                               CommandContext{commandLine, &*store, nullptr, nullptr, hostName, canCapture, {}});
        return 0;
    }

    platform::crypto::Key32 identity{};
    try {
        identity = store->identity();
    } catch (const std::exception& error) {
        printLine(std::string("Could not open the host's key: ") + error.what());
        // The app would show the same text in an alert; there is no alert here.
        return 1;
    }

    // The dispatcher's threads start only now, after the commands above.
    auto dispatcher = std::make_unique<platform::AsioDispatcher>();
    for (int signal : {SIGINT, SIGTERM}) {
        dispatcher->onSignal(signal, [] {
            log("stopping");
            if (auto output = SoundOutput::processOutput()) output->putBackIfRecorded();
            endProcess(0);
        });
    }

    if (route.stage == EntryStage::liveSystem) {
        platform::AsioDispatcher& loop = *dispatcher;
        const int status = entrySeams::runCommand(route.command,
                                                  CommandContext{commandLine, &*store, &identity, dispatcher.get(),
                                                                 hostName, canCapture, [&loop] { loop.runMain(); }});
        endProcess(status);
    }

    HostOptions::apply(HostOptionValues::read(commandLine));
    if (HostOptions::limitKbps)
        log("DEBUG: pretending the link carries " + std::to_string(*HostOptions::limitKbps) + " kbit/s (queue " +
            std::to_string(HostOptions::limitQueueMilliseconds) + " ms)");
    if (!canCapture && !HostOptions::testPattern) {
        log("Without Screen Recording access the host can create displays but not stream them.");
        log(bundled ? "Allow it from the Tessary Host menu-bar icon, then quit and reopen the app."
                    : "Grant it with: Vorlane --request-permission   (or try the pipeline with --test-pattern)");
    }
    const std::uint16_t port = portFrom(commandLine);
    const auto devices = trustedDeviceList::readLeniently(store->directory() / HostStore::devicesFile);
    const auto publicKey = platform::crypto::x25519PublicKey(identity);
    const std::string keyLine = "host key " + HostStore::fingerprint(publicKey) + ", " +
                                std::to_string(devices.size()) + " paired device(s)";

    if (bundled) {
        log(keyLine);
        log("the menu-bar app is not in this build; running the terminal server");
    } else {
        log(keyLine + ". Pair a new one with: Vorlane --pair");
    }

    std::shared_ptr<TerminalServer> server;
    try {
        server = entrySeams::makeTerminalServer(TerminalServerContext{port, *store, identity, hostName, *dispatcher});
    } catch (const std::exception& error) {
        log("could not listen on UDP " + std::to_string(port) + ": " + error.what());
        endProcess(1);
    }
    if (server) server->start();
    else log("no host server in this build; waiting for a stop signal");

    dispatcher->runMain();
    endProcess(0);
}

}  // namespace vorlane
