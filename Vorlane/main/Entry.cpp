/*
 * Carries the process from its parsed command line to the command, menu-bar app or terminal server
 * it is to run, and chooses the exit status. runEntry passes through fixed steps: store, log and
 * start line, private key, environment, dispatcher, stop signals, options. Each kind of command
 * leaves as soon as the steps it needs are done. The environment must be settled before threads
 * start, and the options before a server is made. Once the dispatcher exists, the branches finish
 * through endProcess instead of returning, so runEntry's local objects are not destroyed under
 * running threads.
 */
#include "Vorlane/main/Entry.hpp"

#include "Platform/Dispatch/AsioDispatcher.hpp"
#include "Platform/Store/Keychain.hpp"
#include "Platform/System/StandardErrorRoute.hpp"
#include "Vorlane/App/AppCommands.hpp"
#include "Vorlane/App/StartAtLogin.hpp"
#include "Vorlane/Rendezvous/RendezvousStart.hpp"
#include "Vorlane/Server/Log.hpp"
#include "Vorlane/Sound/MicrophoneDriver.hpp"
#include "Vorlane/Sound/SoundDevices.hpp"
#include "Vorlane/Sound/SoundOutput.hpp"
#include "Vorlane/Store/HostStore.hpp"
#include "Vorlane/main/EntryRoute.hpp"
#include "Vorlane/main/EntrySeams.hpp"
#include "Vorlane/main/HostApp.hpp"
#include "Vorlane/main/HostOptions.hpp"
#include "Vorlane/Reach/NetworkReport.hpp"
#include "Vorlane/main/IgnoredArguments.hpp"
#include "Vorlane/main/PairingCommand.hpp"
#include "Vorlane/main/StoreCommands.hpp"

#include <csignal>
#include <signal.h>
#include <unistd.h>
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

// Runs a command that needs the store but neither dispatcher nor log file. The switches the route
// table marks withStore are all answered by name; the last line hands on one added there without a
// branch here.
int runStoreCommand(const std::string& command, HostStore& store, const CommandLine& commandLine,
                    const std::string& hostName) {
    if (command == "--pair") {
        platform::Bytes publicKey;
        // The stored public half is enough for pairing. Only when it is absent is the private key
        // opened and the public one computed from it.
        if (auto stored = store.publicKey()) {
            publicKey = *stored;
        } else {
            try {
                const auto key = platform::crypto::x25519PublicKey(store.identity());
                publicKey.assign(key.begin(), key.end());
            } catch (const HostStore::KeyUnavailable& error) {
                // A damaged key is not a missing one: say which it is and where.
                printLine(error.reason());
                return 1;
            } catch (const std::exception& error) {
                printLine(std::string("Could not open the host's key: ") + error.what());
                return 1;
            }
        }
        PairingCommandEnvironment environment = processPairingEnvironment(commandLine.has("--no-window"));
        environment.address = HostApp::networkHostName();
        return PairingCommand::run(store, publicKey, hostName, environment);
    }
    if (command == "--start-at-login")
        return appCommands::startAtLogin(commandLine.valueAfter("--start-at-login").value_or(""), HostApp::isBundled(),
                                         StartAtLogin::agent(), StartAtLogin::mainApp());
    if (command == "--cancel-pairing") return storeCommands::cancelPairing(store);
    if (command == "--devices") return storeCommands::listDevices(store);
    if (command == "--forget-devices") return storeCommands::forgetDevices(store);
    return entrySeams::runCommand(command,
                                  CommandContext{commandLine, &store, nullptr, nullptr, hostName, false, {}});
}

int runApp(HostStore& store, const platform::crypto::Key32& identity, const std::string& hostName, std::uint16_t port,
           platform::AsioDispatcher& dispatcher, const AppFrontEnd& frontEnd) {
    // Making the parts also sets the process-wide SoundOutput, which the sound callbacks below
    // look up anew on each call and check for null.
    auto parts = entrySeams::makeHostServerParts(dispatcher);
    HostAppSetup setup;
    setup.store = &store;
    setup.identity = identity;
    setup.hostName = hostName;
    setup.port = port;
    setup.networkHostName = HostApp::networkHostName();
    setup.dispatcher = &dispatcher;
    setup.defaults = &parts->defaults();
    setup.agent = &StartAtLogin::agent();
    setup.mainApp = &StartAtLogin::mainApp();
    setup.canCapture = [] { return entrySeams::canCapture(); };
    setup.canControl = [] { return entrySeams::accessibilityTrusted(); };
    // The lambda borrows the parts, which are destroyed when this function returns, so makeServer
    // and the defaults pointer may be used only while frontEnd.runApp is running.
    auto* serverParts = parts.get();
    setup.makeServer = [serverParts, &store, identity, hostName, port, &dispatcher] {
        return serverParts->makeServer(TerminalServerContext{port, store, identity, hostName, dispatcher});
    };
    setup.reachSentence = [] {
        NetworkReport::lines();
        return NetworkReport::plainWords(NetworkReport::lastVerdict());
    };
    setup.routerPortForced = HostOptions::forceRouterPort;
    setup.soundOutputs = [] {
        std::vector<SoundOutputDevice> devices;
        if (auto output = SoundOutput::processOutput())
            for (const auto& device : output->devices()) devices.push_back({device.id, device.uid, device.name});
        return devices;
    };
    setup.microphoneDriver = [] {
        HostAppSetup::MicrophoneDriverState state;
        if (auto audio = SoundOutput::processOutput() ? SoundOutput::processOutput()->system() : nullptr) {
            state.installed = audio->deviceWithUID(soundDevices::microphoneUID) && audio->deviceWithUID(soundDevices::speakersUID);
            state.needsUpdate = MicrophoneDriver::needsUpdate(MicrophoneDriver::configFolder());
        }
        return state;
    };
    setup.installMicrophone = [&dispatcher](std::function<void(std::optional<std::string>)> completion) {
        auto output = SoundOutput::processOutput();
        if (!output) return completion(std::string("The Tessary Microphone could not be installed."));
        const auto audio = output->system();
        MicrophoneDriver::install(audio, MicrophoneDriver::configFolder(), MicrophoneDriver::loadRunner(*audio),
                                  dispatcher.taskPool(), dispatcher.main(), std::move(completion));
    };
    // The agent is handed back as a void shared_ptr, which hides its type yet still destroys it
    // properly. It gets a function for the server, not a pointer, so it can ask for the current
    // one.
    setup.startRendezvous = [&store, identity, hostName, &dispatcher](
                                std::function<std::shared_ptr<HostServer>()> current) -> std::shared_ptr<void> {
        return startRendezvous(HostOptions::rendezvousFolder, std::move(current), store, identity, hostName,
                               dispatcher);
    };
    return frontEnd.runApp(std::move(setup), dispatcher);
}

void openLogFile() {
    // The error_code overload reports a failure without throwing. If the file cannot be opened,
    // setLogFile is not called and logging stays as it was.
    std::error_code ignored;
    const auto folder = HostApp::logFolder();
    std::filesystem::create_directories(folder, ignored);
    // Emptied at each launch; kept open for the life of the process.
    if (std::FILE* file = std::fopen((folder / "host.log").c_str(), "w")) setLogFile(file);
}

}  // namespace

int runEntry(const CommandLine& commandLine, const AppFrontEnd& frontEnd) {
    const EntryRoute route = routeFor(commandLine);
    if (route.stage == EntryStage::displayHelper) {
        // routeFor has checked that there are at least two arguments, so begin() + 2 is valid:
        // program, --display-helper, a, b gives the helper a and b, and two arguments give it an
        // empty list.
        const auto& arguments = commandLine.arguments();
        return entrySeams::runDisplayHelper({arguments.begin() + 2, arguments.end()});
    }
    // A typo must not pass for a setting: say what is not used before anything runs.
    for (const auto& line : ignoredArguments(commandLine)) log(line);
    if (route.stage == EntryStage::beforeStore) {
        if (route.command == "--help") {
            printLine(usageLine);
            return 0;
        }
        if (route.command == "--request-permission") return appCommands::requestPermission(entrySeams::canCapture());
        if (route.command == "--request-accessibility")
            return appCommands::requestAccessibility(entrySeams::accessibilityTrusted());
        // A command at this stage has only the command line: store, identity and dispatcher are
        // null, the loop callback is empty, and false for canCapture means not asked rather than
        // refused.
        return entrySeams::runCommand(route.command, CommandContext{commandLine, nullptr, nullptr, nullptr, {}, false, {}});
    }

    const bool bundled = HostApp::isBundled();
    std::optional<HostStore> store;
    try {
        HostStoreSetup setup;
        setup.runsFromAppBundle = bundled;
        setup.readOnly = route.stage == EntryStage::withStore && route.command == "--devices";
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

    // Store commands have left by now. Opening empties host.log, so --devices or --cancel-pairing
    // run from the bundle beside a running host must not come this far.
    if (bundled) openLogFile();
    const bool canCapture = entrySeams::canCapture();
    log(std::string("Tessary Host, protocol v") + std::to_string(protocolVersion) +
        ". Screen Recording access: " + (canCapture ? "yes" : "NO") +
        ", Accessibility access (needed for control): " + (entrySeams::accessibilityTrusted() ? "yes" : "NO"));

    // The value is there: the route table marks --setup-preview as needing one, and commandPresent
    // ignores the switch without it.
    if (route.stage == EntryStage::afterStartLine && route.command == "--setup-preview")
        return appCommands::setupPreview(*commandLine.valueAfter("--setup-preview"), frontEnd);
    if (route.stage == EntryStage::afterStartLine) {
        entrySeams::runCommand(route.command,
                               CommandContext{commandLine, &*store, nullptr, nullptr, hostName, canCapture, {}});
        return 0;
    }

    platform::crypto::Key32 identity{};
    try {
        // The first need for the private key, except when --pair finds no stored public key.
        // Failing here ends the run before any dispatcher thread starts.
        identity = store->identity();
    } catch (const std::exception& error) {
        printLine(std::string("Could not open the host's key: ") + error.what());
        // The app would show the same text in an alert; there is no alert here.
        return 1;
    }

    // The environment is written before any thread runs that could read it;
    // the live commands print only what they find.
    if (route.stage != EntryStage::liveSystem) entrySeams::prepareServerProcess();

    // x265 prints its messages itself; they belong in the log, time-stamped.
    const platform::StandardErrorRoute encoderMessages({platform::x265MessagePrefix},
                                                       [](std::string_view line) { log(line); });

    // The dispatcher's threads start only now, after the commands above.
    auto dispatcher = std::make_unique<platform::AsioDispatcher>();
    if (route.stage == EntryStage::liveSystem) {
        // A command runs on the main thread and may block it, so a signal
        // routed there would wait for the command and then end with its
        // status. A command cut short has not done its job: it ends at once,
        // with 128 + the signal, never as a success.
        struct sigaction stop {};
        // A signal handler may call only async-signal-safe functions. _exit is one, while the
        // fflush in endProcess is not, so buffered output is left unwritten. SIGINT is 2 and gives
        // status 130; SIGTERM is 15 and gives 143.
        stop.sa_handler = [](int signal) { ::_exit(128 + signal); };
        sigemptyset(&stop.sa_mask);
        ::sigaction(SIGINT, &stop, nullptr);
        ::sigaction(SIGTERM, &stop, nullptr);
    } else {
        for (int signal : {SIGINT, SIGTERM}) {
            dispatcher->onSignal(signal, [] {
                log("stopping");
                // endProcess runs no destructors, so the sound output, the session bus and the
                // displays' power saving are given back by hand first. There is no output yet if
                // the signal comes before the server parts exist.
                if (auto output = SoundOutput::processOutput()) output->putBackIfRecorded();
                entrySeams::giveBackOnTheWayOut();
                endProcess(0);
            });
        }
    }

    if (route.stage == EntryStage::liveSystem) {
        platform::AsioDispatcher& loop = *dispatcher;
        // The command gets the whole context, the main loop included. If it returns, its status
        // ends the process; if it enters the loop, a task has to end the process.
        const int status = entrySeams::runCommand(route.command,
                                                  CommandContext{commandLine, &*store, &identity, dispatcher.get(),
                                                                 hostName, canCapture, [&loop] { loop.runMain(); }});
        endProcess(status);
    }

    // Server parts read these options while they are built, such as testPattern to decide whether
    // a remembered display is prepared, so applying them after runApp or makeTerminalServer would
    // be too late.
    HostOptions::apply(HostOptionValues::read(commandLine));
    if (HostOptions::limitKbps)
        log("DEBUG: pretending the link carries " + std::to_string(*HostOptions::limitKbps) + " kbit/s (queue " +
            std::to_string(HostOptions::limitQueueMilliseconds) + " ms)");
    if (!canCapture && !HostOptions::testPattern) {
        log("Without Screen Recording access the host can create displays but not stream them.");
        log(bundled ? "Allow it from the Tessary Host menu-bar icon, then quit and reopen the app."
                    : "Grant it with: " + commandLine.program() +
                          " --request-permission   (or try the pipeline with --test-pattern)");
    }
    const std::uint16_t port = portFrom(commandLine);
    const auto paired = store->pairedDevices();
    const auto publicKey = platform::crypto::x25519PublicKey(identity);
    // Two devices and no problem give "host key F, 2 paired device(s)", with F the fingerprint. If
    // the list has a problem, its text takes the place of the count.
    const std::string keyLine = "host key " + HostStore::fingerprint(publicKey) + ", " +
                                std::to_string(paired.devices.size()) + " paired device(s)";

    // "0 paired device(s)" would hide why every paired device is refused.
    const std::string startLine =
        paired.problem ? "host key " + HostStore::fingerprint(publicKey) + ". " + *paired.problem : keyLine;
    // A default AppFrontEnd has neither callback, so both are tested before canShow is called; if
    // any test fails, a bundled run goes on to the terminal server.
    if (bundled && frontEnd.runApp && frontEnd.canShow && frontEnd.canShow()) {
        log(startLine);
        endProcess(runApp(*store, identity, hostName, port, *dispatcher, frontEnd));
    }
    if (bundled) {
        log(startLine);
        log("there is no display to show the menu-bar app on; running the terminal server");
    } else if (paired.problem) {
        log(startLine);
    } else {
        log(keyLine + ". Pair a new one with: " + commandLine.pairCommand());
    }

    std::shared_ptr<TerminalServer> server;
    try {
        // The constructor behind this call already starts the server and throws if the port cannot
        // be opened, which is why listening errors are caught here and not around start().
        server = entrySeams::makeTerminalServer(TerminalServerContext{port, *store, identity, hostName, *dispatcher});
    } catch (const std::exception& error) {
        log("could not listen on UDP " + std::to_string(port) + ": " + error.what());
        endProcess(1);
    }
    // For that server start() does nothing. A null server is no error: the process stays in the
    // main loop until a stop signal.
    if (server) server->start();
    else log("no host server in this build; waiting for a stop signal");

    dispatcher->runMain();
    endProcess(0);
}

}  // namespace vorlane
